#pragma once

#include "toolkit/context.hpp"

#include <string>
#include <string_view>

namespace arvelle {

inline constexpr std::string_view package_authors = "you";
inline constexpr std::string_view package_description = "A small app";
inline constexpr std::string_view package_name = "app";

// The package description: an owned copy of the product name, the version parsed from `version_text` and
// the three constant texts, borrowed. A version that does not parse raises toolkit::FatalError.
toolkit::PackageInfo make_package_info(std::string name, std::string_view version_text);

} // namespace arvelle
