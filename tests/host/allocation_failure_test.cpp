// Linked with the program's replacement operator new: an allocation that cannot be met reports its size and
// aborts at once, without unwinding (so not exit code 101).

#include <csignal>
#include <gtest/gtest.h>
#include <new>
#include <vector>

namespace {

TEST(AllocationFailureDeathTest, ReportsTheSizeAndAborts) {
    EXPECT_EXIT(
        {
            std::size_t huge = std::size_t{1} << 60;
            try {
                auto* block = static_cast<char*>(::operator new(huge));
                block[0] = 1;
            } catch (...) {
                std::exit(101); // unwinding would be the wrong path
            }
        },
        testing::KilledBySignal(SIGABRT), "^memory allocation of 1152921504606846976 bytes failed\n$");
}

TEST(AllocationFailure, NothrowFormsStillReturnNull) {
    void* block = ::operator new (std::size_t{1} << 60, std::nothrow);
    EXPECT_EQ(block, nullptr);
}

TEST(AllocationFailure, OrdinaryAllocationsWork) {
    std::vector<int> values(1000, 7);
    EXPECT_EQ(values[999], 7);
}

} // namespace
