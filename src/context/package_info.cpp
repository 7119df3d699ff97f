/*
 * Builds the package description, with toolkit::expect_value turning a failed version parse into
 * the fatal error.
 */
#include "context/package_info.hpp"

#include "toolkit/fatal.hpp"

#include <utility>

namespace arvelle {

toolkit::PackageInfo make_package_info(std::string name, std::string_view version_text) {
    toolkit::Version version = toolkit::expect_value(toolkit::parse_version(version_text));
    return toolkit::PackageInfo{
        .name = std::move(name),
        .version = std::move(version),
        .authors = package_authors,
        .description = package_description,
        .package_name = package_name,
    };
}

} // namespace arvelle
