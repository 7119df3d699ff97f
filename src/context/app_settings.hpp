#pragma once

#include "toolkit/settings.hpp"

#include <array>
#include <span>
#include <string_view>

namespace arvelle {

// The texts Arvelle's settings are made from. Each is parsed or copied where the settings are made.
struct SettingsText {
    std::string_view product_name;
    std::string_view app_version;
    std::string_view app_identifier;
    std::string_view main_window_label;
    std::string_view main_window_url;
    double main_window_width;
    double main_window_height;
    std::string_view dev_url;
    std::string_view frontend_dir;
    std::span<const std::string_view> bundle_icons;
    std::span<const std::string_view> external_binaries;
};

inline constexpr std::array<std::string_view, 5> bundle_icon_paths{
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
inline constexpr std::array<std::string_view, 1> external_binary_paths{"binaries/node"};

inline constexpr SettingsText settings_text{
    .product_name = "Arvelle",
    .app_version = "0.2.0",
    .app_identifier = "com.arvelle.desktop",
    .main_window_label = "main",
    .main_window_url = "http://127.0.0.1:3000/",
    .main_window_width = 1280,
    .main_window_height = 820,
    .dev_url = "http://localhost:3000/",
    .frontend_dir = "../public",
    .bundle_icons = bundle_icon_paths,
    .external_binaries = external_binary_paths,
};

// The application settings with the one window "main"; everything not in `text` keeps the toolkit's
// default. A URL that does not parse raises toolkit::FatalError.
toolkit::AppSettings make_app_settings(const SettingsText& text = settings_text);

} // namespace arvelle
