#pragma once

// The complete start-up value an app hands to run_app: settings, package description, icon, permission
// authority and embedded files. Built once, moved, never copied.

#include "toolkit/assets.hpp"
#include "toolkit/bridge/authority.hpp"
#include "toolkit/image.hpp"
#include "toolkit/semver.hpp"
#include "toolkit/settings.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace toolkit {

struct PackageInfo {
    std::string name;
    Version version;
    std::string_view authors;
    std::string_view description;
    std::string_view package_name;
};

// Page messages reach the command bridge directly, through no isolation layer.
struct PlainIpcPattern {};
using IpcPattern = PlainIpcPattern;

struct AppContext {
    AppSettings settings;
    PackageInfo package_info;
    std::optional<std::vector<uint8_t>> context_buffer;
    std::optional<Image> default_window_icon;
    RuntimeAuthority authority;
    std::unique_ptr<AssetProvider> assets;
    std::optional<std::vector<std::string>> plugin_scripts;
    IpcPattern ipc_pattern;

    AppContext() = default;
    AppContext(AppContext&&) = default;
    AppContext& operator=(AppContext&&) = default;
    AppContext(const AppContext&) = delete;
    AppContext& operator=(const AppContext&) = delete;
};

} // namespace toolkit
