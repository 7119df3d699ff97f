/*
 * Turns a record of settings text into the toolkit's AppSettings. It fills in one main window, the
 * dev URL and frontend directory, and copies of the bundle icons and external binaries as owned
 * strings. Every other section starts empty, false or default. Each value is built into its own
 * local first, and the aggregate is then assembled from them by moves. A URL that fails to parse
 * therefore stops the build through expect_value before any later value is made.
 */
#include "context/app_settings.hpp"

#include "toolkit/fatal.hpp"

#include <utility>

namespace arvelle {
namespace {

// Copies each view into an owned string, so the result outlives the text it came from. An empty
// span gives an empty vector.
std::vector<std::string> to_owned(std::span<const std::string_view> texts) {
    return std::vector<std::string>(texts.begin(), texts.end());
}

} // namespace

// Made value by value in the order the record's sections are listed, so that a fatal parse unwinds only
// what exists, newest first.
toolkit::AppSettings make_app_settings(const SettingsText& text) {
    std::string product_name(text.product_name);
    std::string app_version(text.app_version);
    std::string app_identifier(text.app_identifier);

    std::vector<toolkit::WindowSpec> windows;
    {
        toolkit::WindowSpec main;
        main.label = std::string(text.main_window_label);
        // Parsed before the dev URL, so when both are bad, the main-window URL is the one met
        // first.
        main.url.target = toolkit::expect_value(toolkit::parse_url(text.main_window_url));
        // The title copies product_name here, before product_name is moved into the result below.
        main.title = product_name;
        main.width = text.main_window_width;
        main.height = text.main_window_height;
        windows.push_back(std::move(main));
    }

    toolkit::Url dev_url = toolkit::expect_value(toolkit::parse_url(text.dev_url));
    std::filesystem::path frontend_dir(text.frontend_dir);

    std::vector<std::string> bundle_icons = to_owned(text.bundle_icons);
    std::vector<std::string> external_binaries = to_owned(text.external_binaries);
    std::map<std::string, std::string> resources;
    std::map<std::string, std::string> file_associations;
    toolkit::RpmSettings rpm;
    toolkit::MacosSettings macos;
    toolkit::IosSettings ios;
    std::map<std::string, nlohmann::json> plugin_settings;

    // Designated initializers must follow the member order of AppSettings. Capabilities, content
    // security policy and freeze_prototype are fixed here rather than taken from the text.
    return toolkit::AppSettings{
        .product_name = std::move(product_name),
        .app_version = std::move(app_version),
        .app_identifier = std::move(app_identifier),
        .windows = std::move(windows),
        .freeze_prototype = false,
        .capabilities = {},
        .content_security_policy = std::nullopt,
        .dev_url = std::move(dev_url),
        .frontend_dir = toolkit::FrontendDist(std::move(frontend_dir)),
        .bundle =
            toolkit::BundleSettings{
                .icons = std::move(bundle_icons),
                .external_binaries = std::move(external_binaries),
                .resources = std::move(resources),
                .file_associations = std::move(file_associations),
                .rpm = std::move(rpm),
                .macos = std::move(macos),
                .ios = std::move(ios),
            },
        .plugin_settings = std::move(plugin_settings),
    };
}

} // namespace arvelle
