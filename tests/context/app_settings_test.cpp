/*
 * Tests the record that make_app_settings builds against the toolkit's defaults: the app's
 * identity, the main window's URL and size, and each boolean flag through a table of member
 * pointers. Each optional field is checked as unset through a table of predicates, along with the
 * packaging sections and repeated making. A malformed URL in the settings text must be fatal.
 * settings() builds the record once in a function-local static that all tests share, while
 * BrokenUrl builds its own record from an edited copy of settings_text.
 */
#include "context/app_settings.hpp"

#include "support/expect_fatal.hpp"
#include "support/test_names.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace arvelle {
namespace {

using toolkit::WindowSpec;

const toolkit::AppSettings& settings() {
    // The static is built on first use and then shared by every test, so one build error surfaces
    // in whichever test runs first.
    static const toolkit::AppSettings made = make_app_settings();
    return made;
}

const WindowSpec& main_window() {
    // at(0) throws std::out_of_range instead of reading past the end when no window was made.
    return settings().windows.at(0);
}

TEST(AppSettings, IdentityAndOneWindowMain) {
    EXPECT_EQ(settings().product_name, "Arvelle");
    EXPECT_EQ(settings().app_version, "0.2.0");
    EXPECT_EQ(settings().app_identifier, "com.arvelle.desktop");
    ASSERT_EQ(settings().windows.size(), 1u);
    EXPECT_EQ(main_window().label, "main");
    // The window title is checked against the product name rather than against a second literal.
    EXPECT_EQ(main_window().title, settings().product_name);
}

TEST(AppSettings, MainWindowLoadsTheServerAt1280By820) {
    // The assertion comes before std::get, which would throw std::bad_variant_access if the target
    // held the page path instead.
    ASSERT_TRUE(main_window().url.is_external());
    const toolkit::Url& url = std::get<toolkit::Url>(main_window().url.target);
    // The trailing slash shows whether or not the settings text wrote one, since parse_url gives
    // an empty http path "/".
    EXPECT_EQ(url.text(), "http://127.0.0.1:3000/");
    EXPECT_EQ(url.host, "127.0.0.1");
    // url.port is an optional, so this also fails when the port was left to the scheme default.
    EXPECT_EQ(url.port, 3000);
    EXPECT_EQ(main_window().width, 1280.0);
    EXPECT_EQ(main_window().height, 820.0);
}

// Only the label, URL, title and size are the app's own; the rest is the toolkit's default record.
TEST(AppSettings, MainWindowDiffersFromTheDefaultOnlyInUrlTitleAndSize) {
    // Starts from the default record and copies only the URL from the real one, so the defaulted
    // == checks every other field. The label is not set because its default is already "main".
    WindowSpec expected;
    expected.url = main_window().url;
    expected.title = "Arvelle";
    expected.width = 1280;
    expected.height = 820;
    EXPECT_EQ(main_window(), expected);
    // decltype builds the variant holding a string, so both the alternative and the text are
    // compared.
    EXPECT_EQ(WindowSpec{}.url.target, decltype(WindowSpec{}.url.target)(std::string("index.html")));
    EXPECT_EQ(WindowSpec{}.width, 800.0);
    EXPECT_EQ(WindowSpec{}.height, 600.0);
    EXPECT_EQ(WindowSpec{}.label, "main");
    // Only the default title's length is checked: "My window" has nine characters.
    EXPECT_EQ(WindowSpec{}.title.size(), 9u);
}

// The rows of this table and the next are named after their keys in the settings text.
struct FlagCase {
    const char* name;
    // A pointer to a bool member, read at test time as main_window().*field.
    bool WindowSpec::*field;
    bool expected;
};

const FlagCase flag_cases[] = {
    {"create", &WindowSpec::create, true},
    {"dragDropEnabled", &WindowSpec::drag_drop_enabled, true},
    {"center", &WindowSpec::center, false},
    {"resizable", &WindowSpec::resizable, true},
    {"maximizable", &WindowSpec::maximizable, true},
    {"minimizable", &WindowSpec::minimizable, true},
    {"closable", &WindowSpec::closable, true},
    {"fullscreen", &WindowSpec::fullscreen, false},
    {"focus", &WindowSpec::focus, true},
    {"focusable", &WindowSpec::focusable, true},
    {"transparent", &WindowSpec::transparent, false},
    {"maximized", &WindowSpec::maximized, false},
    {"browserExtensionsEnabled", &WindowSpec::browser_extensions_enabled, false},
    {"javascriptDisabled", &WindowSpec::javascript_disabled, false},
    {"disableInputAccessoryView", &WindowSpec::disable_input_accessory_view, false},
    {"visible", &WindowSpec::visible, true},
    {"decorations", &WindowSpec::decorations, true},
    {"alwaysOnBottom", &WindowSpec::always_on_bottom, false},
    {"alwaysOnTop", &WindowSpec::always_on_top, false},
    {"visibleOnAllWorkspaces", &WindowSpec::visible_on_all_workspaces, false},
    {"contentProtected", &WindowSpec::content_protected, false},
    {"skipTaskbar", &WindowSpec::skip_taskbar, false},
    {"hiddenTitle", &WindowSpec::hidden_title, false},
    {"acceptFirstMouse", &WindowSpec::accept_first_mouse, false},
    {"shadow", &WindowSpec::shadow, true},
    {"incognito", &WindowSpec::incognito, false},
    {"zoomHotkeysEnabled", &WindowSpec::zoom_hotkeys_enabled, false},
    {"useHttpsScheme", &WindowSpec::use_https_scheme, false},
    {"allowLinkPreview", &WindowSpec::allow_link_preview, true},
    {"generalAutofillEnabled", &WindowSpec::general_autofill_enabled, true},
};

class MainWindowFlag : public testing::TestWithParam<FlagCase> {};

// Each row of flag_cases becomes its own test instance.
TEST_P(MainWindowFlag, HoldsItsValue) {
    EXPECT_EQ(main_window().*GetParam().field, GetParam().expected);
}

// test_names::NameField is passed as the name generator for the instances.
INSTANTIATE_TEST_SUITE_P(AppSettings, MainWindowFlag, testing::ValuesIn(flag_cases), test_names::NameField{});

struct UnsetCase {
    const char* name;
    // A predicate rather than a member pointer, because the optional fields differ in type and one
    // pointer type cannot reach them all.
    std::function<bool(const WindowSpec&)> is_set;
};

const UnsetCase unset_cases[] = {
    {"x", [](const WindowSpec& w) { return w.x.has_value(); }},
    {"y", [](const WindowSpec& w) { return w.y.has_value(); }},
    {"minWidth", [](const WindowSpec& w) { return w.min_width.has_value(); }},
    {"minHeight", [](const WindowSpec& w) { return w.min_height.has_value(); }},
    {"maxWidth", [](const WindowSpec& w) { return w.max_width.has_value(); }},
    {"maxHeight", [](const WindowSpec& w) { return w.max_height.has_value(); }},
    {"preventOverflow", [](const WindowSpec& w) { return w.prevent_overflow.has_value(); }},
    {"userAgent", [](const WindowSpec& w) { return w.user_agent.has_value(); }},
    {"windowClassname", [](const WindowSpec& w) { return w.window_classname.has_value(); }},
    {"theme", [](const WindowSpec& w) { return w.theme.has_value(); }},
    {"trafficLightPosition", [](const WindowSpec& w) { return w.traffic_light_position.has_value(); }},
    {"tabbingIdentifier", [](const WindowSpec& w) { return w.tabbing_identifier.has_value(); }},
    {"additionalBrowserArgs", [](const WindowSpec& w) { return w.additional_browser_args.has_value(); }},
    {"windowEffects", [](const WindowSpec& w) { return w.window_effects.has_value(); }},
    {"parent", [](const WindowSpec& w) { return w.parent.has_value(); }},
    {"proxyUrl", [](const WindowSpec& w) { return w.proxy_url.has_value(); }},
    {"devtools", [](const WindowSpec& w) { return w.devtools.has_value(); }},
    {"backgroundColor", [](const WindowSpec& w) { return w.background_color.has_value(); }},
    {"backgroundThrottling", [](const WindowSpec& w) { return w.background_throttling.has_value(); }},
    {"dataDirectory", [](const WindowSpec& w) { return w.data_directory.has_value(); }},
    {"dataStoreIdentifier", [](const WindowSpec& w) { return w.data_store_identifier.has_value(); }},
    {"activityName", [](const WindowSpec& w) { return w.activity_name.has_value(); }},
    {"createdByActivityName", [](const WindowSpec& w) { return w.created_by_activity_name.has_value(); }},
    {"requestedBySceneIdentifier",
     [](const WindowSpec& w) { return w.requested_by_scene_identifier.has_value(); }},
};

class MainWindowOptional : public testing::TestWithParam<UnsetCase> {};

TEST_P(MainWindowOptional, IsLeftUnset) {
    // Each listed optional must be empty in the built window.
    EXPECT_FALSE(GetParam().is_set(main_window()));
}

INSTANTIATE_TEST_SUITE_P(AppSettings, MainWindowOptional, testing::ValuesIn(unset_cases),
                         test_names::NameField{});

// The two style enums fit neither table, so they are checked here against their defaults.
TEST(AppSettings, MainWindowStyleChoicesAreTheDefaults) {
    EXPECT_EQ(main_window().title_bar_style, toolkit::TitleBarStyle::visible);
    EXPECT_EQ(main_window().scroll_bar_style, toolkit::ScrollBarStyle::default_style);
}

TEST(AppSettings, BuildSectionHasTheDevUrlAndThePublicDirectory) {
    ASSERT_TRUE(settings().dev_url.has_value());
    EXPECT_EQ(settings().dev_url->text(), "http://localhost:3000/");
    // domain() yields "localhost" because the host is a name, not an address.
    EXPECT_EQ(settings().dev_url->domain(), "localhost");
    ASSERT_TRUE(settings().frontend_dir.has_value());
    ASSERT_TRUE(std::holds_alternative<std::filesystem::path>(*settings().frontend_dir));
    // The path is compared as written, relative and unresolved.
    EXPECT_EQ(std::get<std::filesystem::path>(*settings().frontend_dir), "../public");
}

TEST(AppSettings, ApplicationSectionAddsNothingToPages) {
    EXPECT_FALSE(settings().freeze_prototype);
    EXPECT_TRUE(settings().capabilities.empty());
    EXPECT_FALSE(settings().content_security_policy.has_value());
    EXPECT_TRUE(settings().plugin_settings.empty());
}

TEST(AppSettings, PackagingSectionHasIconsInOrderAndTheSidecar) {
    const toolkit::BundleSettings& bundle = settings().bundle;
    // Vector equality is order-sensitive, so this pins both the icons and their order.
    EXPECT_EQ(bundle.icons,
              (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                        "icons/icon.icns", "icons/icon.ico"}));
    EXPECT_EQ(bundle.external_binaries, std::vector<std::string>{"binaries/node"});
    EXPECT_TRUE(bundle.resources.empty());
    EXPECT_TRUE(bundle.file_associations.empty());
}

TEST(AppSettings, OtherPlatformsKeepTheirDefaultSections) {
    const toolkit::BundleSettings& bundle = settings().bundle;
    // These equal the struct defaults, so the settings text leaves these sections alone.
    EXPECT_EQ(bundle.rpm.release, "1");
    EXPECT_EQ(bundle.macos.minimum_system_version, "10.13");
    EXPECT_EQ(bundle.macos.dmg_window_size, (toolkit::DmgSize{660, 400}));
    EXPECT_EQ(bundle.macos.dmg_app_position, (toolkit::DmgPosition{180, 170}));
    EXPECT_EQ(bundle.macos.dmg_applications_folder_position, (toolkit::DmgPosition{480, 170}));
    EXPECT_EQ(bundle.ios.minimum_system_version, "14.0");
}

TEST(AppSettings, EveryMakingGivesTheSameRecord) {
    // A fresh build is compared with the cached one through the defaulted ==, so two makings must
    // agree in every field.
    EXPECT_EQ(make_app_settings(), settings());
}

struct BrokenUrlCase {
    const char* name;
    // A pointer to a string_view member of SettingsText. Assigning a string literal to it keeps
    // the view valid, since literals live for the whole program.
    std::string_view SettingsText::*field;
    const char* url;
};

// The first URL fails on its space, a forbidden byte. The second reads as scheme "localhost" with
// no "//" and fails with "no authority".
const BrokenUrlCase broken_url_cases[] = {
    {"MainWindowUrl", &SettingsText::main_window_url, "http://127.0.0.1:3000 /"},
    {"DevUrl", &SettingsText::dev_url, "localhost:3000"},
};

class BrokenUrl : public testing::TestWithParam<BrokenUrlCase> {};

TEST_P(BrokenUrl, IsFatalWithTheParserError) {
    // The edit is made on a copy, so the shared settings_text and the cached record stay as they
    // were.
    SettingsText text = settings_text;
    text.*GetParam().field = GetParam().url;
    // "invalid URL" is the prefix url_error puts on every URL message, so both rows must fail in
    // the URL parser itself.
    expect_error_taken_as_value([&] { (void)make_app_settings(text); }, "invalid URL", "app_settings.cpp");
}

INSTANTIATE_TEST_SUITE_P(AppSettings, BrokenUrl, testing::ValuesIn(broken_url_cases),
                         test_names::NameField{});

} // namespace
} // namespace arvelle
