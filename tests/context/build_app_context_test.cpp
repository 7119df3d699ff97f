/*
 * Tests build_app_context fed with the embedded asset parts. The product name must agree in the
 * settings, the single window's title and the package info, and the version must be parsed into
 * parts. There is no context buffer or plugin script set, and the window icon must refer to
 * constant pixel storage. Separate cases show that make_package_info treats a malformed version
 * text as fatal.
 */
#include "context/build_app_context.hpp"

#include "context/package_info.hpp"
#include "context/window_icon.hpp"
#include "support/expect_fatal.hpp"
#include "support/test_names.hpp"

#include <gtest/gtest.h>

namespace arvelle {
namespace {

// Builds a fresh context from fresh embedded parts, so each test starts independently.
toolkit::AppContext build() {
    AssetStoreParts parts = embedded_asset_parts();
    return build_app_context(parts.asset_table, parts.csp_hash_list, parts.csp_hash_map);
}

TEST(BuildAppContext, HoldsOneWindowAndTheNameInItsThreePlaces) {
    toolkit::AppContext context = build();
    ASSERT_EQ(context.settings.windows.size(), 1u);
    const std::string& settings_name = context.settings.product_name;
    const std::string& title = context.settings.windows[0].title;
    const std::string& package_name = context.package_info.name;
    EXPECT_EQ(settings_name, "Arvelle");
    EXPECT_EQ(title, settings_name);
    EXPECT_EQ(package_name, settings_name);
}

TEST(BuildAppContext, PackageInfoHasTheParsedVersionAndFixedTexts) {
    toolkit::AppContext context = build();
    const toolkit::PackageInfo& info = context.package_info;
    // The parsed version must have empty pre-release and build parts, and its text form must be
    // "0.2.0".
    EXPECT_EQ(info.version, (toolkit::Version{0, 2, 0, "", ""}));
    EXPECT_TRUE(info.version.pre.empty());
    EXPECT_TRUE(info.version.build.empty());
    EXPECT_EQ(context.settings.app_version, "0.2.0");
    EXPECT_EQ(info.authors, "you");
    EXPECT_EQ(info.package_name, "app");
    // The description is checked only by its length and by not containing the product name.
    EXPECT_EQ(info.description.size(), 11u);
    EXPECT_EQ(info.description.find("Arvelle"), std::string_view::npos);
}

TEST(BuildAppContext, LeavesOutTheBufferAndPageScripts) {
    toolkit::AppContext context = build();
    EXPECT_FALSE(context.context_buffer.has_value());
    EXPECT_FALSE(context.plugin_scripts.has_value());
}

TEST(BuildAppContext, WindowIconRefersToTheConstantPixels) {
    toolkit::AppContext context = build();
    ASSERT_TRUE(context.default_window_icon.has_value());
    const toolkit::Image& icon = *context.default_window_icon;
    EXPECT_EQ(icon.width, 32u);
    EXPECT_EQ(icon.height, 32u);
    // 32 × 32 pixels × 4 RGBA bytes = 4096.
    EXPECT_EQ(icon.rgba.size(), 4096u);
    // Equal pointers show that the image refers to window_icon_pixels and is not a copy.
    EXPECT_EQ(icon.rgba.data(), window_icon_pixels.data());
}

TEST(BuildAppContext, TwoBuildsGiveEqualValues) {
    toolkit::AppContext first = build();
    toolkit::AppContext second = build();
    EXPECT_EQ(first.settings, second.settings);
    EXPECT_EQ(first.package_info.name, second.package_info.name);
    EXPECT_EQ(first.package_info.version, second.package_info.version);
    // Both builds point at the same pixel storage, not merely at equal pixels.
    EXPECT_EQ(first.default_window_icon->rgba.data(), second.default_window_icon->rgba.data());
}

class BrokenVersion : public testing::TestWithParam<test_names::NamedText> {};

// The cases are a version with two numeric parts, a hyphen with nothing after it, and a leading
// letter. Each must reach the error path that expect_error_taken_as_value checks for the text
// "invalid version" and package_info.cpp.
TEST_P(BrokenVersion, IsFatalWithTheParserError) {
    expect_error_taken_as_value([] { (void)make_package_info("Arvelle", GetParam().text); },
                                "invalid version", "package_info.cpp");
}

INSTANTIATE_TEST_SUITE_P(PackageInfo, BrokenVersion,
                         testing::Values(test_names::NamedText{"two_parts", "0.2"},
                                         test_names::NamedText{"empty_pre_release", "0.2.0-"},
                                         test_names::NamedText{"leading_v", "v0.2.0"}),
                         test_names::NameField{});

} // namespace
} // namespace arvelle
