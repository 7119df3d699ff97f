/*
 * Assembles the application context from the settings, asset store, package info, permission
 * authority and window icon, all built from compiled-in data. Each fallible stage raises
 * toolkit::FatalError.
 */
#include "context/build_app_context.hpp"

#include "context/app_settings.hpp"
#include "context/package_info.hpp"
#include "context/permission_tables.hpp"
#include "context/window_icon.hpp"

#include <utility>

namespace arvelle {

toolkit::AppContext build_app_context(AssetTable asset_table, CspHashList csp_hash_list,
                                      CspHashMap csp_hash_map) {
    // Declared first so that it is released last, whatever stage a fatal failure unwinds from.
    std::string version_text;

    // Throws on a URL that does not parse, before anything else is built.
    toolkit::AppSettings settings = make_app_settings();

    // The store keeps views of the three spans, so their data must outlive the returned context.
    std::unique_ptr<toolkit::AssetProvider> assets =
        make_asset_store(asset_table, csp_hash_list, csp_hash_map);

    // The version is parsed from this copy; a version that does not parse is fatal here.
    version_text = settings_text.app_version;
    toolkit::PackageInfo package_info =
        make_package_info(std::string(settings_text.product_name), version_text);

    toolkit::RuntimeAuthority authority = build_permission_authority();

    // Filled only after every fallible stage has run, so a failure never leaves a partly set
    // context.
    toolkit::AppContext context;
    context.settings = std::move(settings);
    context.package_info = std::move(package_info);
    context.context_buffer = std::nullopt;
    context.default_window_icon = default_window_icon();
    context.authority = std::move(authority);
    context.assets = std::move(assets);
    context.plugin_scripts = std::nullopt;
    context.ipc_pattern = toolkit::PlainIpcPattern{};
    return context;
}

} // namespace arvelle
