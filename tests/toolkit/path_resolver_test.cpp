/*
 * Tests the resolver's data and resource directories by giving it a map-backed environment lookup
 * and an executable-path callback, so each case controls both inputs. For the data directory, an
 * absolute XDG_DATA_HOME is used as is, while a relative or empty one falls back to HOME plus
 * .local/share. With no usable HOME the result is an error reading "unknown path". The resource
 * directory is the executable's parent, or that same error when the executable lookup fails.
 */
#include "toolkit/path_resolver.hpp"

#include "support/test_names.hpp"

#include <gtest/gtest.h>
#include <map>

namespace {

using Env = std::map<std::string, std::string>;

// Builds a resolver whose lookup sees only `env`. An empty `exe` makes the executable callback
// return an error, which is how the resource-dir tests reach the failure path.
toolkit::PathResolver resolver_with(Env env, std::string exe = "/opt/arvelle/arvelle") {
    return toolkit::PathResolver(
        "com.example.app",
        [env](const char* name) -> std::optional<std::string> {
            // A missing key gives nullopt, so an unset variable differs from one set to the empty
            // string, as the empty_xdg_ignored and empty_home cases need.
            auto found = env.find(name);
            return found == env.end() ? std::nullopt : std::optional(found->second);
        },
        [exe]() -> toolkit::Result<std::filesystem::path> {
            if (exe.empty()) {
                return toolkit::Error{"No such file or directory"};
            }
            return std::filesystem::path(exe);
        });
}

struct DataDirCase {
    const char* name;
    Env env;
    const char* expected; // nullptr: "unknown path"
};

class AppDataDir : public testing::TestWithParam<DataDirCase> {};

TEST_P(AppDataDir, FollowsTheXdgRule) {
    auto dir = resolver_with(GetParam().env).app_data_dir();
    if (GetParam().expected) {
        ASSERT_TRUE(dir.ok()) << dir.error().message;
        EXPECT_EQ(dir.value(), GetParam().expected);
    } else {
        ASSERT_FALSE(dir.ok());
        EXPECT_EQ(dir.error().message, "unknown path");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppDataDir,
    testing::Values(
        DataDirCase{"xdg", {{"XDG_DATA_HOME", "/data"}, {"HOME", "/home/u"}}, "/data/com.example.app"},
        DataDirCase{"relative_xdg_ignored",
                    {{"XDG_DATA_HOME", "data"}, {"HOME", "/home/u"}},
                    "/home/u/.local/share/com.example.app"},
        DataDirCase{"empty_xdg_ignored",
                    {{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}},
                    "/home/u/.local/share/com.example.app"},
        DataDirCase{"home_only", {{"HOME", "/home/u"}}, "/home/u/.local/share/com.example.app"},
        DataDirCase{"neither", {}, nullptr}, DataDirCase{"empty_home", {{"HOME", ""}}, nullptr}),
    test_names::NameField{});

TEST(ResourceDir, IsTheExecutablesDirectory) {
    auto dir = resolver_with({}).resource_dir();
    ASSERT_TRUE(dir.ok());
    EXPECT_EQ(dir.value(), "/opt/arvelle");
}

TEST(ResourceDir, UnknownWhenTheExecutableCannotBeFound) {
    auto dir = resolver_with({}, "").resource_dir();
    ASSERT_FALSE(dir.ok());
    EXPECT_EQ(dir.error().message, "unknown path");
}

TEST(ResourceDir, RealExecutableResolves) {
    // No callbacks are given here. The test only expects the resolver's own executable lookup to
    // produce a directory that exists on disk.
    auto dir = toolkit::PathResolver("x").resource_dir();
    ASSERT_TRUE(dir.ok());
    EXPECT_TRUE(std::filesystem::is_directory(dir.value()));
}

} // namespace
