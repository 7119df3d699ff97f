// The end-to-end tests' entry. Before any case runs, the process moves into a network namespace of its own
// (one per CTest case, since each runs in its own process) and becomes the parent of every orphan it leaves,
// so that after each case it ends exactly what that case started. Listing the cases, as test discovery does,
// changes nothing.

#include "descendants.hpp"
#include "private_network.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv, argv + argc);
    bool restarted = e2e::restarted_in_user_namespace();
    testing::InitGoogleTest(&argc, argv);
    // A death-test child started afresh runs inside its parent's namespace and turn already.
    if (GTEST_FLAG_GET(list_tests) || !GTEST_FLAG_GET(internal_run_death_test).empty()) {
        return RUN_ALL_TESTS();
    }

    auto network = e2e::enter_private_network();
    if (network && !network.value().entered && !restarted && e2e::user_namespace_allowed()) {
        e2e::restart_in_user_namespace(arguments);
    }
    if (!network) {
        std::fprintf(stderr, "end-to-end tests: %s\n", network.error().message.c_str());
        return 1;
    }
    toolkit::UniqueFd turn;
    if (!network.value().entered) {
        std::fprintf(stderr,
                     "end-to-end tests: no private network namespace (%s); waiting for the turn on this "
                     "machine's 127.0.0.1:3000\n",
                     network.value().refusal.c_str());
        auto taken = e2e::take_turn_on_machine_loopback();
        if (!taken) {
            std::fprintf(stderr, "end-to-end tests: cannot take the turn: %s\n",
                         taken.error().message.c_str());
            return 1;
        }
        turn = std::move(taken).value();
    }
    if (auto adopted = e2e::adopt_orphaned_descendants(); !adopted) {
        std::fprintf(stderr, "end-to-end tests: cannot adopt orphaned descendants: %s\n",
                     adopted.error().message.c_str());
        return 1;
    }
    testing::UnitTest::GetInstance()->listeners().Append(new e2e::EndDescendantsAfterEachCase);
    return RUN_ALL_TESTS();
}
