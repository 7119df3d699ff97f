/*
 * Builds the app's permission authority from tables compiled into this file. Each plug-in's
 * command list becomes a manifest holding one allow- and one deny- entry per command, plus its
 * default set. `build_command_grants` expands each granted permission through entries and sets,
 * following sets into other manifests, into sorted unique command keys. Each key gets one row
 * limited to window "main". `build_permission_authority` builds the manifests first, because the
 * grants are resolved against them before both are handed over together.
 */
#include "context/permission_tables.hpp"

#include "toolkit/bridge/access_check.hpp"
#include "toolkit/bridge/glob.hpp"
#include "toolkit/fatal.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace arvelle {

namespace {

using std::string_view_literals::operator""sv;

// One plug-in as its manifest describes it: its commands in byte order and its default set in its own order.
struct PluginPermissions {
    // The manifest key, also the prefix that grant members use to name this manifest.
    std::string_view key;
    // Empty for "core", whose manifest then holds only its default set.
    std::span<const std::string_view> commands;
    // Entry identifiers of this same manifest, or "<manifest key>:<set>" to reach another
    // manifest.
    std::span<const std::string_view> default_set;
};

// Every member has a colon, so each is followed into another manifest: "core:path:default" splits
// at its last colon into manifest "core:path" and set "default".
constexpr std::array core_default = {
    "core:path:default"sv,      "core:event:default"sv, "core:window:default"sv,
    "core:webview:default"sv,   "core:app:default"sv,   "core:image:default"sv,
    "core:resources:default"sv, "core:menu:default"sv,  "core:tray:default"sv,
};

// Byte order is checked by the static_assert below; hyphenated, these become the allow- and deny-
// identifiers.
constexpr std::array app_commands = {
    "app_hide"sv,
    "app_show"sv,
    "bundle_type"sv,
    "default_window_icon"sv,
    "fetch_data_store_identifiers"sv,
    "identifier"sv,
    "name"sv,
    "register_listener"sv,
    "remove_data_store"sv,
    "remove_listener"sv,
    "set_app_theme"sv,
    "set_dock_visibility"sv,
    "supports_multiple_windows"sv,
    "toolkit_version"sv,
    "version"sv,
};
// Names 8 of the 15 commands; the others, such as "app_hide", get entries but the grant never
// reaches them.
constexpr std::array app_default = {
    "allow-version"sv,         "allow-name"sv,
    "allow-toolkit-version"sv, "allow-identifier"sv,
    "allow-bundle-type"sv,     "allow-register-listener"sv,
    "allow-remove-listener"sv, "allow-supports-multiple-windows"sv,
};

// All four event commands are in the default set.
constexpr std::array event_commands = {"emit"sv, "emit_to"sv, "listen"sv, "unlisten"sv};
constexpr std::array event_default = {"allow-listen"sv, "allow-unlisten"sv, "allow-emit"sv,
                                      "allow-emit-to"sv};

// Each of the five image commands appears in `image_default`.
constexpr std::array image_commands = {"from_bytes"sv, "from_path"sv, "new"sv, "rgba"sv, "size"sv};
constexpr std::array image_default = {"allow-new"sv, "allow-from-bytes"sv, "allow-from-path"sv,
                                      "allow-rgba"sv, "allow-size"sv};

// The default set below names every one of these 22 commands.
constexpr std::array menu_commands = {
    "append"sv,
    "create_default"sv,
    "get"sv,
    "insert"sv,
    "is_checked"sv,
    "is_enabled"sv,
    "items"sv,
    "new"sv,
    "popup"sv,
    "prepend"sv,
    "remove"sv,
    "remove_at"sv,
    "set_accelerator"sv,
    "set_as_app_menu"sv,
    "set_as_help_menu_for_nsapp"sv,
    "set_as_window_menu"sv,
    "set_as_windows_menu_for_nsapp"sv,
    "set_checked"sv,
    "set_enabled"sv,
    "set_icon"sv,
    "set_text"sv,
    "text"sv,
};
// Order here is free; only the command lists must be in byte order.
constexpr std::array menu_default = {
    "allow-new"sv,
    "allow-append"sv,
    "allow-prepend"sv,
    "allow-insert"sv,
    "allow-remove"sv,
    "allow-remove-at"sv,
    "allow-items"sv,
    "allow-get"sv,
    "allow-popup"sv,
    "allow-create-default"sv,
    "allow-set-as-app-menu"sv,
    "allow-set-as-window-menu"sv,
    "allow-text"sv,
    "allow-set-text"sv,
    "allow-is-enabled"sv,
    "allow-set-enabled"sv,
    "allow-set-accelerator"sv,
    "allow-set-as-windows-menu-for-nsapp"sv,
    "allow-set-as-help-menu-for-nsapp"sv,
    "allow-is-checked"sv,
    "allow-set-checked"sv,
    "allow-set-icon"sv,
};

// Its default set below covers all eight commands.
constexpr std::array path_commands = {"basename"sv, "dirname"sv,   "extname"sv, "is_absolute"sv,
                                      "join"sv,     "normalize"sv, "resolve"sv, "resolve_directory"sv};
constexpr std::array path_default = {
    "allow-resolve-directory"sv, "allow-resolve"sv, "allow-normalize"sv, "allow-join"sv,
    "allow-dirname"sv,           "allow-extname"sv, "allow-basename"sv,  "allow-is-absolute"sv};

// The single command in this manifest.
constexpr std::array resources_commands = {"close"sv};
constexpr std::array resources_default = {"allow-close"sv};

// All twelve tray commands are in the default set.
constexpr std::array tray_commands = {
    "get_by_id"sv,
    "new"sv,
    "remove_by_id"sv,
    "set_icon"sv,
    "set_icon_as_template"sv,
    "set_icon_with_as_template"sv,
    "set_menu"sv,
    "set_show_menu_on_left_click"sv,
    "set_temp_dir_path"sv,
    "set_title"sv,
    "set_tooltip"sv,
    "set_visible"sv,
};
// Its twelve members match the twelve tray commands.
constexpr std::array tray_default = {
    "allow-new"sv,
    "allow-get-by-id"sv,
    "allow-remove-by-id"sv,
    "allow-set-icon"sv,
    "allow-set-menu"sv,
    "allow-set-tooltip"sv,
    "allow-set-title"sv,
    "allow-set-visible"sv,
    "allow-set-temp-dir-path"sv,
    "allow-set-icon-as-template"sv,
    "allow-set-icon-with-as-template"sv,
    "allow-set-show-menu-on-left-click"sv,
};

// Of these 18, the default set grants only four.
constexpr std::array webview_commands = {
    "clear_all_browsing_data"sv,
    "create_webview"sv,
    "create_webview_window"sv,
    "get_all_webviews"sv,
    "internal_toggle_devtools"sv,
    "print"sv,
    "reparent"sv,
    "set_webview_auto_resize"sv,
    "set_webview_background_color"sv,
    "set_webview_focus"sv,
    "set_webview_position"sv,
    "set_webview_size"sv,
    "set_webview_zoom"sv,
    "webview_close"sv,
    "webview_hide"sv,
    "webview_position"sv,
    "webview_show"sv,
    "webview_size"sv,
};
// Each name must match an identifier that `add_entries` builds, such as "webview_size" becoming
// "allow-webview-size".
constexpr std::array webview_default = {"allow-get-all-webviews"sv, "allow-webview-position"sv,
                                        "allow-webview-size"sv, "allow-internal-toggle-devtools"sv};

// 78 commands, of which the default set below grants 28.
constexpr std::array window_commands = {
    "activity_name"sv,
    "available_monitors"sv,
    "center"sv,
    "close"sv,
    "create"sv,
    "current_monitor"sv,
    "cursor_position"sv,
    "destroy"sv,
    "get_all_windows"sv,
    "hide"sv,
    "inner_position"sv,
    "inner_size"sv,
    "internal_toggle_maximize"sv,
    "is_always_on_top"sv,
    "is_closable"sv,
    "is_decorated"sv,
    "is_enabled"sv,
    "is_focused"sv,
    "is_fullscreen"sv,
    "is_maximizable"sv,
    "is_maximized"sv,
    "is_minimizable"sv,
    "is_minimized"sv,
    "is_resizable"sv,
    "is_visible"sv,
    "maximize"sv,
    "minimize"sv,
    "monitor_from_point"sv,
    "outer_position"sv,
    "outer_size"sv,
    "primary_monitor"sv,
    "request_user_attention"sv,
    "scale_factor"sv,
    "scene_identifier"sv,
    "set_always_on_bottom"sv,
    "set_always_on_top"sv,
    "set_background_color"sv,
    "set_badge_count"sv,
    "set_badge_label"sv,
    "set_closable"sv,
    "set_content_protected"sv,
    "set_cursor_grab"sv,
    "set_cursor_icon"sv,
    "set_cursor_position"sv,
    "set_cursor_visible"sv,
    "set_decorations"sv,
    "set_effects"sv,
    "set_enabled"sv,
    "set_focus"sv,
    "set_focusable"sv,
    "set_fullscreen"sv,
    "set_icon"sv,
    "set_ignore_cursor_events"sv,
    "set_max_size"sv,
    "set_maximizable"sv,
    "set_min_size"sv,
    "set_minimizable"sv,
    "set_overlay_icon"sv,
    "set_position"sv,
    "set_progress_bar"sv,
    "set_resizable"sv,
    "set_shadow"sv,
    "set_simple_fullscreen"sv,
    "set_size"sv,
    "set_size_constraints"sv,
    "set_skip_taskbar"sv,
    "set_theme"sv,
    "set_title"sv,
    "set_title_bar_style"sv,
    "set_visible_on_all_workspaces"sv,
    "show"sv,
    "start_dragging"sv,
    "start_resize_dragging"sv,
    "theme"sv,
    "title"sv,
    "toggle_maximize"sv,
    "unmaximize"sv,
    "unminimize"sv,
};
// Together with the other default sets reached from "core" and the two shell entries, this gives
// the 94 granted commands: 8 + 4 + 5 + 22 + 8 + 1 + 12 + 4 + 28 + 2.
constexpr std::array window_default = {
    "allow-get-all-windows"sv,    "allow-scale-factor"sv,
    "allow-inner-position"sv,     "allow-outer-position"sv,
    "allow-inner-size"sv,         "allow-outer-size"sv,
    "allow-is-fullscreen"sv,      "allow-is-minimized"sv,
    "allow-is-maximized"sv,       "allow-is-focused"sv,
    "allow-is-decorated"sv,       "allow-is-resizable"sv,
    "allow-is-maximizable"sv,     "allow-is-minimizable"sv,
    "allow-is-closable"sv,        "allow-is-visible"sv,
    "allow-is-enabled"sv,         "allow-title"sv,
    "allow-current-monitor"sv,    "allow-primary-monitor"sv,
    "allow-monitor-from-point"sv, "allow-available-monitors"sv,
    "allow-cursor-position"sv,    "allow-theme"sv,
    "allow-is-always-on-top"sv,   "allow-activity-name"sv,
    "allow-scene-identifier"sv,   "allow-internal-toggle-maximize"sv,
};

// No granted member reaches this manifest, so none of its commands are granted.
constexpr std::array log_commands = {"log"sv};
constexpr std::array log_default = {"allow-log"sv};

constexpr std::array shell_commands = {"execute"sv, "kill"sv, "open"sv, "spawn"sv, "stdin_write"sv};
// The grant does not use this set; it names the shell's execute and spawn entries directly, so
// "open" is not granted.
constexpr std::array shell_default = {"allow-open"sv};

// In key order, the order in which they are built.
constexpr std::array<PluginPermissions, 12> plugin_permissions = {{
    {"core", {}, core_default},
    {"core:app", app_commands, app_default},
    {"core:event", event_commands, event_default},
    {"core:image", image_commands, image_default},
    {"core:menu", menu_commands, menu_default},
    {"core:path", path_commands, path_default},
    {"core:resources", resources_commands, resources_default},
    {"core:tray", tray_commands, tray_default},
    {"core:webview", webview_commands, webview_default},
    {"core:window", window_commands, window_default},
    {"log", log_commands, log_default},
    {"shell", shell_commands, shell_default},
}};

// Entries are inserted in ascending key order on the strength of this: command names of lower-case letters
// and underscores only, listed in byte order.
constexpr bool commands_in_byte_order(const PluginPermissions& plugin) {
    // Allowing only letters and '_' is what keeps hyphenation order-preserving. Both '_' and '-'
    // sort below every lower-case letter, so swapping one for the other never changes how two
    // names compare.
    for (size_t i = 0; i < plugin.commands.size(); ++i) {
        for (char c : plugin.commands[i]) {
            if (c != '_' && (c < 'a' || c > 'z')) {
                return false;
            }
        }
        // Strict less-than also rejects duplicates, which would build the same identifier twice
        // and overwrite an entry.
        if (i > 0 && !(plugin.commands[i - 1] < plugin.commands[i])) {
            return false;
        }
    }
    return true;
}
// Checked at compile time over all twelve plug-ins; an upper-case, digit or misordered command
// name fails the build.
static_assert(std::ranges::all_of(plugin_permissions, commands_in_byte_order));

// The one grant of the app: what it names, and to whom.
constexpr std::array granted_permissions = {"core:default"sv, "shell:allow-execute"sv, "shell:allow-spawn"sv};
// Compiled into a glob once per granted row in `build_command_grants`.
constexpr std::string_view granted_window = "main";

// The name `collect_commands` matches against the default set, so "<manifest>:default" resolves to
// it.
constexpr std::string_view default_set_identifier = "default";
// Stripped by `plugin_name`. The key "core" itself has no colon after it, so it stays whole.
constexpr std::string_view core_manifest_prefix = "core:";

// "set_as_app_menu" becomes "set-as-app-menu"; no other character changes.
std::string hyphenated(std::string_view command) {
    std::string name(command);
    for (char& c : name) {
        if (c == '_') {
            c = '-';
        }
    }
    return name;
}

// Adds an entry "<prefix><hyphenated command>" per command that names the command in its `list` (allowed or
// denied).
void add_entries(toolkit::PermissionManifest& manifest, std::span<const std::string_view> commands,
                 std::string_view prefix, std::vector<std::string> toolkit::PermissionEntry::*list) {
    // `list` is a pointer to member choosing which of the entry's two lists gets the command; the
    // other list stays empty.
    for (auto command : commands) {
        toolkit::PermissionEntry entry;
        // Example: "remove_at" with prefix "deny-" gives "deny-remove-at", with commands_denied
        // holding "remove_at".
        entry.identifier = std::string(prefix) + hyphenated(command);
        (entry.*list).emplace_back(command);
        // Copied before the move because the identifier travels with the entry. A repeated
        // identifier would replace the earlier entry.
        std::string key = entry.identifier;
        manifest.permissions.insert_or_assign(std::move(key), std::move(entry));
    }
}

// Only the default set is filled; `permission_sets` stays empty, so a grant can reach just
// "default" and the entries.
toolkit::PermissionManifest build_manifest(const PluginPermissions& plugin) {
    toolkit::PermissionManifest manifest;
    manifest.default_set = toolkit::PermissionSet{
        std::string(default_set_identifier),
        {},
        std::vector<std::string>(plugin.default_set.begin(), plugin.default_set.end())};
    // Every allow- identifier sorts before every deny- one, and within each group the hyphenated names sort
    // as the command names do, so these inserts come in ascending key order.
    add_entries(manifest, plugin.commands, "allow-", &toolkit::PermissionEntry::commands_allowed);
    // `collect_commands` reads only `commands_allowed`, so a grant member naming a deny- entry
    // adds no keys.
    add_entries(manifest, plugin.commands, "deny-", &toolkit::PermissionEntry::commands_denied);
    return manifest;
}

// The plug-in name a command key carries: the manifest key without "core:".
std::string_view plugin_name(std::string_view manifest_key) {
    // "core:window" gives "window", while "log" and "core" stay as they are.
    return manifest_key.starts_with(core_manifest_prefix) ? manifest_key.substr(core_manifest_prefix.size())
                                                          : manifest_key;
}

const toolkit::PermissionManifest& manifest_named(const toolkit::PermissionManifests& manifests,
                                                  std::string_view key) {
    auto found = manifests.find(key);
    if (found == manifests.end()) {
        toolkit::raise_fatal("the grant names an unknown permission manifest: " + std::string(key));
    }
    return found->second;
}

// Adds the command keys that one grant member reaches: a permission ("<manifest>:<identifier>") or a set
// ("<manifest>:<set>"), following sets of other manifests.
void collect_commands(const toolkit::PermissionManifests& manifests, std::string_view manifest_key,
                      std::string_view member, std::vector<std::string>& keys, int depth) {
    // Depth counts nested sets from the grant member. The shown tables reach depth 2:
    // "core:default", then "core:path:default", then an allow- entry. The limit also stops a set
    // that reaches itself.
    if (depth > 8) {
        toolkit::raise_fatal("permission sets nest too deeply at " + std::string(member));
    }
    const auto& manifest = manifest_named(manifests, manifest_key);
    // Entries are tried before sets, so an identifier that names both resolves as the entry. For
    // "core:window" and "allow-title", the key is toolkit::plugin_command_prefix followed by
    // "window|title".
    if (auto entry = manifest.permissions.find(member); entry != manifest.permissions.end()) {
        for (const auto& command : entry->second.commands_allowed) {
            keys.push_back(std::string(toolkit::plugin_command_prefix) +
                           std::string(plugin_name(manifest_key)) + "|" + command);
        }
        return;
    }
    const toolkit::PermissionSet* set = nullptr;
    // The default set is matched before `permission_sets`.
    if (manifest.default_set && manifest.default_set->identifier == member) {
        set = &*manifest.default_set;
    } else if (auto found = manifest.permission_sets.find(member); found != manifest.permission_sets.end()) {
        set = &found->second;
    }
    if (set == nullptr) {
        toolkit::raise_fatal("the grant names an unknown permission: " + std::string(manifest_key) + ":" +
                             std::string(member));
    }
    for (const auto& inner : set->members) {
        // A member with a colon names a set of another manifest: "<manifest key>:<set>".
        auto colon = inner.rfind(':');
        if (colon == std::string::npos) {
            collect_commands(manifests, manifest_key, inner, keys, depth + 1);
        } else {
            collect_commands(manifests, std::string_view(inner).substr(0, colon),
                             std::string_view(inner).substr(colon + 1), keys, depth + 1);
        }
    }
}

} // namespace

// Plug-in keys are distinct, so each call inserts a new manifest.
toolkit::PermissionManifests build_permission_manifests() {
    toolkit::PermissionManifests manifests;
    for (const auto& plugin : plugin_permissions) {
        manifests.insert_or_assign(std::string(plugin.key), build_manifest(plugin));
    }
    return manifests;
}

toolkit::ResolvedTables build_command_grants(const toolkit::PermissionManifests& manifests) {
    std::vector<std::string> keys;
    for (auto permission : granted_permissions) {
        // Every granted permission has a colon: "core:default" splits into manifest "core" and
        // member "default", "shell:allow-spawn" into "shell" and "allow-spawn".
        auto colon = permission.rfind(':');
        collect_commands(manifests, permission.substr(0, colon), permission.substr(colon + 1), keys, 0);
    }
    // Sorting and removing repeats leaves each command once, even when two members reach it, which
    // `insert_allowed_command` relies on below.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());

    toolkit::ResolvedTables tables;
    for (auto& key : keys) {
        toolkit::ResolvedCommand row;
        // Each row owns a pattern compiled for it, as a grant resolved row by row would give.
        row.window_patterns.push_back(toolkit::expect_value(toolkit::compile_glob(granted_window)));
        std::vector<toolkit::ResolvedCommand> rows;
        rows.push_back(std::move(row));
        // The keys are unique, so nothing is ever given back.
        (void)toolkit::insert_allowed_command(tables.allowed_commands, std::move(key), std::move(rows));
    }
    tables.check_app_commands = false;
    return tables;
}

// The manifests must exist before the grants resolve against them by reference; only then are both
// moved into the authority.
toolkit::RuntimeAuthority build_permission_authority() {
    auto manifests = build_permission_manifests();
    auto tables = build_command_grants(manifests);
    return toolkit::build_runtime_authority(std::move(manifests), std::move(tables));
}

} // namespace arvelle
