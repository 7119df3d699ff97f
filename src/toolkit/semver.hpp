#pragma once

#include "toolkit/result.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace toolkit {

// A semantic version (major.minor.patch[-pre][+build]).
struct Version {
    uint64_t major = 0;
    uint64_t minor = 0;
    uint64_t patch = 0;
    std::string pre;   // empty: no pre-release part
    std::string build; // empty: no build part

    bool operator==(const Version&) const = default;
};

// Strict: no leading zeros, no empty identifiers, no surrounding white space.
Result<Version> parse_version(std::string_view text);

} // namespace toolkit
