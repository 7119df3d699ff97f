#pragma once

// The application settings an app hands to the toolkit. Every field starts at the toolkit's default; an app
// sets only what it means to change. The records carry every field an app may set on any platform; each type
// says which of its fields the Linux toolkit (GTK and WebKitGTK) honours. The others it only carries: they
// stay in the record, unread.

#include "toolkit/url.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace toolkit {

inline constexpr const char* default_window_label = "main";
inline constexpr const char* default_window_title = "My window";
inline constexpr const char* default_window_page = "index.html";

// A window's start page: a path inside the app's own content (served by the app protocol), or a full external
// URL. Honoured: the first navigation of the window's web view goes there.
struct WindowUrl {
    std::variant<std::string, Url> target = std::string(default_window_page);

    bool is_external() const { return std::holds_alternative<Url>(target); }
    bool operator==(const WindowUrl&) const = default;
};

enum class TitleBarStyle { visible, transparent, overlay };
enum class ScrollBarStyle { default_style, fluent_overlay };
enum class Theme { light, dark };

// A point in a window (only the carried traffic_light_position uses it).
struct Position {
    double x = 0;
    double y = 0;
    bool operator==(const Position&) const = default;
};

// One window record: created at start-up when `create` is set.
//
// Honoured on Linux: label (unique among the windows; the window and web-view label the access check
// judges), url, title, width and height (the default size; each must lie in 1..65535, or creating the window
// fails), create, center, resizable, decorations, closable, focusable, focus (with focusable), always_on_top,
// always_on_bottom, skip_taskbar (taskbar and pager), visible_on_all_workspaces, maximized, fullscreen,
// visible (false: realised, not shown), x and y (only both together), min_width/min_height and
// max_width/max_height (size hints), javascript_disabled, devtools, user_agent, background_color (a colour
// text GDK can parse), incognito (an ephemeral web view).
//
// Carried only: drag_drop_enabled, maximizable, minimizable, transparent, browser_extensions_enabled,
// disable_input_accessory_view, content_protected, hidden_title, accept_first_mouse, shadow,
// zoom_hotkeys_enabled, use_https_scheme, allow_link_preview, general_autofill_enabled, prevent_overflow,
// window_classname, theme, traffic_light_position, tabbing_identifier, additional_browser_args,
// window_effects, parent, proxy_url, background_throttling, data_directory, data_store_identifier,
// activity_name, created_by_activity_name, requested_by_scene_identifier, title_bar_style, scroll_bar_style.
struct WindowSpec {
    std::string label = default_window_label;
    WindowUrl url;
    std::string title = default_window_title;
    double width = 800;
    double height = 600;

    bool create = true;
    bool drag_drop_enabled = true;
    bool center = false;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool fullscreen = false;
    bool focus = true;
    bool focusable = true;
    bool transparent = false;
    bool maximized = false;
    bool browser_extensions_enabled = false;
    bool javascript_disabled = false;
    bool disable_input_accessory_view = false;
    bool visible = true;
    bool decorations = true;
    bool always_on_bottom = false;
    bool always_on_top = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    bool skip_taskbar = false;
    bool hidden_title = false;
    bool accept_first_mouse = false;
    bool shadow = true;
    bool incognito = false;
    bool zoom_hotkeys_enabled = false;
    bool use_https_scheme = false;
    bool allow_link_preview = true;
    bool general_autofill_enabled = true;

    std::optional<double> x;
    std::optional<double> y;
    std::optional<double> min_width;
    std::optional<double> min_height;
    std::optional<double> max_width;
    std::optional<double> max_height;
    std::optional<bool> prevent_overflow;
    std::optional<std::string> user_agent;
    std::optional<std::string> window_classname;
    std::optional<Theme> theme;
    std::optional<Position> traffic_light_position;
    std::optional<std::string> tabbing_identifier;
    std::optional<std::string> additional_browser_args;
    std::optional<std::vector<std::string>> window_effects;
    std::optional<std::string> parent;
    std::optional<Url> proxy_url;
    std::optional<bool> devtools;
    std::optional<std::string> background_color;
    std::optional<bool> background_throttling;
    std::optional<std::filesystem::path> data_directory;
    std::optional<std::string> data_store_identifier;
    std::optional<std::string> activity_name;
    std::optional<std::string> created_by_activity_name;
    std::optional<std::string> requested_by_scene_identifier;

    TitleBarStyle title_bar_style = TitleBarStyle::visible;
    ScrollBarStyle scroll_bar_style = ScrollBarStyle::default_style;

    bool operator==(const WindowSpec&) const = default;
};

// Where the app's own content comes from: a directory bundled into the program, or a URL. Honoured only as
// a URL: pages from that URL's origin count as local for the access check. As a directory it is carried; the
// app protocol serves the app's AssetProvider instead.
using FrontendDist = std::variant<std::filesystem::path, Url>;

// Packaging for RPM. Carried only.
struct RpmSettings {
    std::string release = "1";
    uint32_t epoch = 0;
    bool operator==(const RpmSettings&) const = default;
};

// The size of the DMG installer's window. Carried only.
struct DmgSize {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const DmgSize&) const = default;
};

// An icon's place in the DMG installer's window. Carried only.
struct DmgPosition {
    uint32_t x = 0;
    uint32_t y = 0;
    bool operator==(const DmgPosition&) const = default;
};

// Packaging for macOS. Carried only.
struct MacosSettings {
    std::string minimum_system_version = "10.13";
    DmgSize dmg_window_size{660, 400};
    DmgPosition dmg_app_position{180, 170};
    DmgPosition dmg_applications_folder_position{480, 170};
    bool operator==(const MacosSettings&) const = default;
};

// Packaging for iOS. Carried only.
struct IosSettings {
    std::string minimum_system_version = "14.0";
    bool operator==(const IosSettings&) const = default;
};

// Packaging. Honoured: external_binaries, the programs the shell plug-in lets a page start. Carried only:
// active, icons (the window icon is the context's default_window_icon), resources, file_associations, rpm,
// macos, ios.
struct BundleSettings {
    bool active = true;
    std::vector<std::string> icons;
    std::vector<std::string> external_binaries;
    std::map<std::string, std::string> resources;
    std::map<std::string, std::string> file_associations;
    RpmSettings rpm;
    MacosSettings macos;
    IosSettings ios;

    bool operator==(const BundleSettings&) const = default;
};

// The whole application. Honoured: app_identifier (names the app data directory and answers the page's
// identifier query), windows (each with `create` set, made in order at start-up), content_security_policy
// (sent with the app protocol's HTML pages), frontend_dir (as FrontendDist says), bundle (as BundleSettings
// says). Carried only: product_name and app_version (the page's name and version queries answer from the
// context's PackageInfo), freeze_prototype, capabilities (the access check reads the context's authority),
// dev_url, plugin_settings.
struct AppSettings {
    std::string product_name;
    std::string app_version;
    std::string app_identifier;

    std::vector<WindowSpec> windows;
    bool freeze_prototype = false;
    std::vector<std::string> capabilities;
    std::optional<std::string> content_security_policy;

    std::optional<Url> dev_url;
    std::optional<FrontendDist> frontend_dir;

    BundleSettings bundle;
    std::map<std::string, nlohmann::json> plugin_settings;

    bool operator==(const AppSettings&) const = default;
};

} // namespace toolkit
