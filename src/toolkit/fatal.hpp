#pragma once

// Fatal conditions unwind as a FatalError up to the top of their thread, where the process ends with exit
// code 101. Allocation failure is the exception: it aborts at once (see allocation_failure.cpp).

#include "toolkit/result.hpp"

#include <stdexcept>
#include <string>

namespace toolkit {

inline constexpr int fatal_exit_code = 101;

class FatalError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] inline void raise_fatal(const std::string& message) {
    throw FatalError(message);
}

// Where a call was written. The compiler built-ins serve where <source_location> is missing (clang 14 with
// libstdc++ 12).
struct SourceLocation {
    const char* file = __builtin_FILE();
    int line = __builtin_LINE();
};

// Taking a value out of a result that holds an error is a fault in the program, not in its input.
template <class T> T expect_value(Result<T> result, SourceLocation where = {}) {
    if (!result.ok()) {
        raise_fatal(std::string("an error result was taken for a value: ") + result.error().message + " at " +
                    where.file + ":" + std::to_string(where.line));
    }
    return std::move(result).value();
}

} // namespace toolkit
