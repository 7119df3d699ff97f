/*
 * Tests the permission manifests and the runtime authority that the app builds. The manifests are
 * checked for their keys, their generated allow/deny entries, their default sets and their sort
 * order. The authority is checked for its granted command keys, the shape of each grant row, and
 * check_access decisions over both tables for command, page and window inputs. Both tables are
 * built once in function-local statics and shared read-only by every test.
 */
#include "context/permission_tables.hpp"

#include "support/test_names.hpp"
#include "toolkit/bridge/access_check.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using toolkit::PermissionManifest;
using toolkit::PermissionManifests;

// Built on the first call and kept for the whole run. It is const, so no test can change what
// later tests see.
const PermissionManifests& manifests() {
    static const PermissionManifests built = arvelle::build_permission_manifests();
    return built;
}

const toolkit::RuntimeAuthority& authority() {
    static const toolkit::RuntimeAuthority built = arvelle::build_permission_authority();
    return built;
}

// Copies the keys in the map's own iteration order, so comparing the result with a listed vector
// also checks ordering.
std::vector<std::string> keys_of(const auto& map) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : map) {
        (void)value;
        keys.push_back(key);
    }
    return keys;
}

// "core" comes before "core:app" because a prefix sorts first, and "log" and "shell" come after
// every "core…" key in byte order.
TEST(PermissionManifests, TwelveKeysInByteOrder) {
    EXPECT_EQ(keys_of(manifests()),
              (std::vector<std::string>{"core", "core:app", "core:event", "core:image", "core:menu",
                                        "core:path", "core:resources", "core:tray", "core:webview",
                                        "core:window", "log", "shell"}));
}

struct ManifestSize {
    std::string key;
    size_t commands;
    size_t default_members;
};

class ManifestShape : public testing::TestWithParam<ManifestSize> {};

// Every entry follows the rule: one allow- and one deny- entry per command, hyphenated, every other field
// absent; the default set holds allow- entries of the same manifest only.
TEST_P(ManifestShape, FollowsTheRule) {
    const auto& expected = GetParam();
    const PermissionManifest& manifest = manifests().at(expected.key);
    // There is one allow- and one deny- entry per command, so core:window's 78 commands give 156
    // entries. core has 0 commands and no entries, only a default set.
    EXPECT_EQ(manifest.permissions.size(), 2 * expected.commands);
    EXPECT_FALSE(manifest.json_value.has_value());
    EXPECT_TRUE(manifest.permission_sets.empty());
    ASSERT_TRUE(manifest.default_set.has_value());
    EXPECT_EQ(manifest.default_set->identifier, "default");
    EXPECT_EQ(manifest.default_set->description, "");
    EXPECT_EQ(manifest.default_set->members.size(), expected.default_members);

    size_t allows = 0;
    bool seen_deny = false;
    for (const auto& [identifier, entry] : manifest.permissions) {
        EXPECT_EQ(identifier, entry.identifier);
        EXPECT_FALSE(entry.description || entry.scope_allow || entry.scope_deny || entry.codes ||
                     entry.number)
            << identifier;
        const bool allow = identifier.starts_with("allow-");
        ASSERT_TRUE(allow || identifier.starts_with("deny-")) << identifier;
        // Once a deny- entry has been seen, a later allow- entry fails. This works because 'a'
        // sorts below 'd'.
        EXPECT_FALSE(allow && seen_deny) << "every allow- entry sorts before every deny- entry";
        seen_deny = seen_deny || !allow;
        allows += allow ? 1 : 0;
        const auto& commands = allow ? entry.commands_allowed : entry.commands_denied;
        const auto& none = allow ? entry.commands_denied : entry.commands_allowed;
        ASSERT_EQ(commands.size(), 1u) << identifier;
        EXPECT_TRUE(none.empty()) << identifier;
        // Replacing underscores rebuilds the identifier's tail, so set_icon must appear as
        // "allow-set-icon" or "deny-set-icon".
        std::string hyphenated = commands[0];
        for (char& c : hyphenated) {
            c = c == '_' ? '-' : c;
        }
        EXPECT_EQ(identifier, (allow ? "allow-" : "deny-") + hyphenated);
    }
    EXPECT_EQ(allows, expected.commands);
    // core is skipped because its default members name other manifests' default sets, such as
    // "core:path:default", and not allow- entries.
    if (expected.key != "core") {
        for (const auto& member : manifest.default_set->members) {
            EXPECT_TRUE(member.starts_with("allow-")) << member;
            EXPECT_TRUE(manifest.permissions.contains(member)) << member;
        }
    }
}

// Each row gives a manifest's command count and its default set size. webview, window and shell
// grant by default only part of their commands.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ManifestShape,
    testing::Values(ManifestSize{"core", 0, 9}, ManifestSize{"core:app", 15, 8},
                    ManifestSize{"core:event", 4, 4}, ManifestSize{"core:image", 5, 5},
                    ManifestSize{"core:menu", 22, 22}, ManifestSize{"core:path", 8, 8},
                    ManifestSize{"core:resources", 1, 1}, ManifestSize{"core:tray", 12, 12},
                    ManifestSize{"core:webview", 18, 4}, ManifestSize{"core:window", 78, 28},
                    ManifestSize{"log", 1, 1}, ManifestSize{"shell", 5, 1}),
    [](const testing::TestParamInfo<ManifestSize>& info) { return test_names::from_text(info.param.key); });

// 2 × (15+4+5+22+8+1+12+18+78+1+5) = 2 × 169 = 338.
TEST(PermissionManifests, ThreeHundredThirtyEightEntriesInAll) {
    size_t entries = 0;
    for (const auto& [key, manifest] : manifests()) {
        (void)key;
        entries += manifest.permissions.size();
    }
    EXPECT_EQ(entries, 338u);
}

// Each core member is expanded into that manifest's default set. 8+4+28+4+8+5+1+22+12 = 92 entries
// from 9 manifests. Pairs are keyed by manifest, so allow-new in image, menu and tray counts three
// times.
TEST(PermissionManifests, CoreDefaultSetExpandsToNinetyTwoAllowEntries) {
    const auto& core = manifests().at("core");
    EXPECT_EQ(core.default_set->members,
              (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                        "core:webview:default", "core:app:default", "core:image:default",
                                        "core:resources:default", "core:menu:default", "core:tray:default"}));
    std::set<std::pair<std::string, std::string>> entries;
    std::set<std::string> plugins;
    for (const auto& member : core.default_set->members) {
        // Cuts at the last colon, so "core:path:default" becomes "core:path".
        auto key = member.substr(0, member.rfind(':'));
        const auto& manifest = manifests().at(key);
        for (const auto& identifier : manifest.default_set->members) {
            ASSERT_TRUE(identifier.starts_with("allow-"));
            ASSERT_TRUE(manifest.permissions.contains(identifier));
            entries.emplace(key, identifier);
            plugins.insert(key);
        }
    }
    EXPECT_EQ(entries.size(), 92u);
    EXPECT_EQ(plugins.size(), 9u);
}

struct EntryCase {
    std::string manifest;
    std::string identifier;
    std::vector<std::string> allowed;
    std::vector<std::string> denied;
};

class Entry : public testing::TestWithParam<EntryCase> {};

// Compares the whole command vectors, so an entry holding an extra command or a command on the
// wrong side fails.
TEST_P(Entry, AllowsOrDeniesOnlyItsOwnCommand) {
    const auto& c = GetParam();
    const auto& entry = manifests().at(c.manifest).permissions.at(c.identifier);
    EXPECT_EQ(entry.commands_allowed, c.allowed);
    EXPECT_EQ(entry.commands_denied, c.denied);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Entry,
    testing::Values(
        EntryCase{"core:menu", "allow-set-as-windows-menu-for-nsapp", {"set_as_windows_menu_for_nsapp"}, {}},
        EntryCase{"core:event", "deny-emit-to", {}, {"emit_to"}},
        EntryCase{"core:app", "allow-toolkit-version", {"toolkit_version"}, {}},
        // Identifiers repeat across manifests; each stays with its own plug-in's command.
        EntryCase{"core:image", "allow-new", {"new"}, {}}, EntryCase{"core:menu", "allow-new", {"new"}, {}},
        EntryCase{"core:tray", "allow-new", {"new"}, {}}, EntryCase{"core:tray", "deny-new", {}, {"new"}},
        EntryCase{"core:menu", "allow-set-icon", {"set_icon"}, {}},
        EntryCase{"core:tray", "allow-set-icon", {"set_icon"}, {}},
        EntryCase{"core:window", "allow-set-icon", {"set_icon"}, {}},
        EntryCase{"core:window", "deny-set-icon", {}, {"set_icon"}},
        EntryCase{"core:resources", "allow-close", {"close"}, {}},
        EntryCase{"core:window", "allow-close", {"close"}, {}},
        EntryCase{"core:menu", "allow-is-enabled", {"is_enabled"}, {}},
        EntryCase{"core:window", "allow-is-enabled", {"is_enabled"}, {}},
        EntryCase{"core:menu", "allow-set-enabled", {"set_enabled"}, {}},
        EntryCase{"core:window", "deny-set-enabled", {}, {"set_enabled"}},
        EntryCase{"core:tray", "allow-set-title", {"set_title"}, {}},
        EntryCase{"core:window", "allow-set-title", {"set_title"}, {}},
        EntryCase{"core:webview", "allow-webview-position", {"webview_position"}, {}},
        EntryCase{"core:webview", "allow-set-webview-position", {"set_webview_position"}, {}},
        EntryCase{"log", "allow-log", {"log"}, {}}, EntryCase{"log", "deny-log", {}, {"log"}}),
    [](const testing::TestParamInfo<EntryCase>& info) {
        // The manifest goes into the name because identifiers such as allow-new repeat across
        // manifests.
        return test_names::from_text(info.param.manifest + " " + info.param.identifier);
    });

TEST(PermissionManifests, RepeatedIdentifiersReachOnlyTheirOwnPlugin) {
    // Through the grants: "new" is granted for image, menu and tray, each under its own key, and the window
    // plug-in's set_icon (outside its default set) is not granted although menu's and tray's are.
    const auto& allowed = authority().allowed_commands;
    // Grant keys use the plug-in name without "core:", so core:image's new is "plugin:image|new".
    for (const char* key : {"plugin:image|new", "plugin:menu|new", "plugin:tray|new", "plugin:menu|set_icon",
                            "plugin:tray|set_icon", "plugin:menu|is_enabled", "plugin:window|is_enabled",
                            "plugin:tray|set_title"}) {
        EXPECT_TRUE(allowed.contains(key)) << key;
    }
    for (const char* key : {"plugin:window|new", "plugin:window|set_icon", "plugin:window|close",
                            "plugin:window|set_title", "plugin:window|set_enabled", "plugin:menu|close"}) {
        EXPECT_FALSE(allowed.contains(key)) << key;
    }
}

struct OrderCase {
    std::string manifest;
    std::string before;
    std::string after;
};

class EntryOrder : public testing::TestWithParam<OrderCase> {};

// Uses positions in the map's key order. In "allow-set-max-size" versus "allow-set-maximizable",
// '-' meets 'i' and sorts first. In "allow-emit" versus "allow-emit-to", the prefix sorts first.
TEST_P(EntryOrder, HyphenSortsBelowLetters) {
    const auto& c = GetParam();
    auto keys = keys_of(manifests().at(c.manifest).permissions);
    auto before = std::find(keys.begin(), keys.end(), c.before);
    auto after = std::find(keys.begin(), keys.end(), c.after);
    ASSERT_NE(before, keys.end());
    ASSERT_NE(after, keys.end());
    EXPECT_LT(before, after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EntryOrder,
    testing::Values(OrderCase{"core:event", "allow-emit", "allow-emit-to"},
                    OrderCase{"core:menu", "allow-remove", "allow-remove-at"},
                    OrderCase{"core:window", "allow-set-size", "allow-set-size-constraints"},
                    OrderCase{"core:window", "allow-set-size-constraints", "allow-set-skip-taskbar"},
                    OrderCase{"core:window", "allow-set-max-size", "allow-set-maximizable"},
                    OrderCase{"core:window", "allow-unminimize", "deny-activity-name"},
                    OrderCase{"core:app", "allow-supports-multiple-windows", "allow-toolkit-version"},
                    OrderCase{"core:app", "allow-toolkit-version", "allow-version"}),
    [](const testing::TestParamInfo<OrderCase>& info) {
        return test_names::from_text(info.param.before + " before " + info.param.after);
    });

// Default sets keep their listed order instead of being sorted; core:app's starts with
// allow-version.
TEST(PermissionManifests, DefaultSetsInTheirOwnOrder) {
    EXPECT_EQ(manifests().at("shell").default_set->members, std::vector<std::string>{"allow-open"});
    EXPECT_EQ(manifests().at("log").default_set->members, std::vector<std::string>{"allow-log"});
    EXPECT_EQ(manifests().at("core:app").default_set->members,
              (std::vector<std::string>{"allow-version", "allow-name", "allow-toolkit-version",
                                        "allow-identifier", "allow-bundle-type", "allow-register-listener",
                                        "allow-remove-listener", "allow-supports-multiple-windows"}));
    EXPECT_EQ(manifests().at("core:event").default_set->members,
              (std::vector<std::string>{"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}));
}

// The granted commands, plug-in by plug-in, each group in byte order, as the app's documentation lists them.
constexpr const char* granted_table = R"(
app: bundle_type identifier name register_listener remove_listener supports_multiple_windows toolkit_version version
event: emit emit_to listen unlisten
image: from_bytes from_path new rgba size
menu: append create_default get insert is_checked is_enabled items new popup prepend remove remove_at set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu set_as_windows_menu_for_nsapp set_checked set_enabled set_icon set_text text
path: basename dirname extname is_absolute join normalize resolve resolve_directory
resources: close
shell: execute spawn
tray: get_by_id new remove_by_id set_icon set_icon_as_template set_icon_with_as_template set_menu set_show_menu_on_left_click set_temp_dir_path set_title set_tooltip set_visible
webview: get_all_webviews internal_toggle_devtools webview_position webview_size
window: activity_name available_monitors current_monitor cursor_position get_all_windows inner_position inner_size internal_toggle_maximize is_always_on_top is_closable is_decorated is_enabled is_focused is_fullscreen is_maximizable is_maximized is_minimizable is_minimized is_resizable is_visible monitor_from_point outer_position outer_size primary_monitor scale_factor scene_identifier theme title
)";

// Blank lines fail the first read and are skipped, which also keeps pop_back from running on an
// empty string. pop_back removes the colon, so "app:" plus "version" becomes "plugin:app|version".
std::vector<std::string> granted_keys() {
    std::vector<std::string> keys;
    std::istringstream lines(granted_table);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string plugin;
        if (!(words >> plugin)) {
            continue;
        }
        plugin.pop_back();
        std::string command;
        while (words >> command) {
            keys.push_back("plugin:" + plugin + "|" + command);
        }
    }
    return keys;
}

// 8+4+5+22+8+1+2+12+4+28 = 94. The table must itself be sorted so that the element-by-element
// comparison with the map's order is meaningful.
TEST(CommandGrants, NinetyFourKeysInAscendingByteOrder) {
    auto expected = granted_keys();
    ASSERT_EQ(expected.size(), 94u);
    EXPECT_TRUE(std::is_sorted(expected.begin(), expected.end())) << "the table reads in byte order";
    EXPECT_EQ(keys_of(authority().allowed_commands), expected);
}

// Every grant has exactly one row, with no scope, the single window pattern "main", no webview
// patterns and a local origin.
TEST(CommandGrants, OneLocalRowForWindowMainEach) {
    for (const auto& [key, rows] : authority().allowed_commands) {
        ASSERT_EQ(rows.size(), 1u) << key;
        const auto& row = rows.front();
        EXPECT_FALSE(row.scope_id.has_value()) << key;
        ASSERT_EQ(row.window_patterns.size(), 1u) << key;
        EXPECT_EQ(row.window_patterns.front().text(), "main") << key;
        EXPECT_TRUE(row.webview_patterns.empty()) << key;
        EXPECT_TRUE(std::holds_alternative<toolkit::LocalOrigin>(row.origin)) << key;
    }
}

// Only allowed_commands is filled. Everything else is empty or false, and the authority carries
// the same manifests that build_permission_manifests returns.
TEST(CommandGrants, EverythingElseEmpty) {
    EXPECT_TRUE(authority().denied_commands.empty());
    EXPECT_TRUE(authority().command_scopes.empty());
    EXPECT_TRUE(authority().global_scopes.empty());
    EXPECT_TRUE(authority().scope_states.empty());
    EXPECT_TRUE(authority().global_scope_states.empty());
    EXPECT_FALSE(authority().check_app_commands);
    EXPECT_EQ(authority().permission_manifests, manifests());
}

// The access check over the app's real tables.
enum class Outcome { granted, refused, app_command };

// One check_access input (command text, page URL, window label) and the expected kind of decision.
struct GrantCase {
    const char* name;
    std::string command;
    std::string url;
    std::string window;
    Outcome outcome;
};

class AppAccess : public testing::TestWithParam<GrantCase> {};

constexpr const char* local_page = "app://localhost/index.html";
constexpr const char* server_page = "http://127.0.0.1:3000/";

// A granted call must carry one unscoped grant, and its plug-in and command must rebuild the input
// text. A refusal must carry the ACL message. An app command is checked only through
// not_found_message's text.
TEST_P(AppAccess, Decides) {
    const auto& c = GetParam();
    toolkit::OriginRules rules; // the front end is a directory, so the app protocol is the base
    auto decision = toolkit::check_access(c.command, {c.url, c.window, "main"}, authority(), rules);
    switch (c.outcome) {
    case Outcome::granted: {
        ASSERT_TRUE(std::holds_alternative<toolkit::PermittedPluginCall>(decision));
        const auto& call = std::get<toolkit::PermittedPluginCall>(decision);
        ASSERT_EQ(call.grants.size(), 1u);
        EXPECT_FALSE(call.grants.front()->scope_id.has_value());
        EXPECT_EQ("plugin:" + std::string(call.plugin) + "|" + std::string(call.command), c.command);
        break;
    }
    case Outcome::refused:
        ASSERT_TRUE(std::holds_alternative<toolkit::Refusal>(decision));
        EXPECT_EQ(std::get<toolkit::Refusal>(decision).message,
                  "Command " + c.command + " not allowed by ACL");
        break;
    case Outcome::app_command:
        ASSERT_TRUE(std::holds_alternative<toolkit::AppCommandCall>(decision));
        EXPECT_EQ(toolkit::not_found_message(std::get<toolkit::AppCommandCall>(decision).command),
                  "Command " + c.command + " not found");
        break;
    }
}

// The window label must be exactly "main". Plug-in and command names are case-sensitive, and a
// trailing space, a NUL or a hyphenated command is refused. Text that does not begin exactly with
// "plugin:" is treated as an app command. Pages served over http, including localhost, are refused
// both plug-in and app commands.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppAccess,
    testing::Values(
        GrantCase{"window_title", "plugin:window|title", local_page, "main", Outcome::granted},
        GrantCase{"app_version", "plugin:app|version", local_page, "main", Outcome::granted},
        GrantCase{"toolkit_version", "plugin:app|toolkit_version", local_page, "main", Outcome::granted},
        GrantCase{"shell_execute", "plugin:shell|execute", local_page, "main", Outcome::granted},
        GrantCase{"shell_spawn", "plugin:shell|spawn", local_page, "main", Outcome::granted},
        GrantCase{"window_label_case", "plugin:window|title", local_page, "Main", Outcome::refused},
        GrantCase{"window_label_extra_character", "plugin:window|title", local_page, "main2",
                  Outcome::refused},
        GrantCase{"window_label_trailing_space", "plugin:window|title", local_page, "main ",
                  Outcome::refused},
        GrantCase{"window_label_empty", "plugin:window|title", local_page, "", Outcome::refused},
        GrantCase{"window_set_title", "plugin:window|set_title", local_page, "main", Outcome::refused},
        GrantCase{"shell_open", "plugin:shell|open", local_page, "main", Outcome::refused},
        GrantCase{"shell_kill", "plugin:shell|kill", local_page, "main", Outcome::refused},
        GrantCase{"shell_stdin_write", "plugin:shell|stdin_write", local_page, "main", Outcome::refused},
        GrantCase{"log_log", "plugin:log|log", local_page, "main", Outcome::refused},
        GrantCase{"plugin_name_capital", "plugin:Window|title", local_page, "main", Outcome::refused},
        GrantCase{"prefix_capital", "Plugin:window|title", local_page, "main", Outcome::app_command},
        GrantCase{"command_capital", "plugin:window|Title", local_page, "main", Outcome::refused},
        GrantCase{"trailing_space", "plugin:window|title ", local_page, "main", Outcome::refused},
        GrantCase{"leading_space", " plugin:window|title", local_page, "main", Outcome::app_command},
        GrantCase{"embedded_nul", std::string("plugin:window|title\0", 20), local_page, "main",
                  Outcome::refused},
        GrantCase{"hyphenated_form", "plugin:window|is-visible", local_page, "main", Outcome::refused},
        GrantCase{"server_page_version", "plugin:app|version", server_page, "main", Outcome::refused},
        GrantCase{"server_page_window_title", "plugin:window|title", server_page, "main", Outcome::refused},
        GrantCase{"server_page_shell_execute", "plugin:shell|execute", server_page, "main", Outcome::refused},
        GrantCase{"localhost_server_page", "plugin:app|version", "http://localhost:3000/", "main",
                  Outcome::refused},
        GrantCase{"app_command_local", "greet", local_page, "main", Outcome::app_command},
        GrantCase{"app_command_remote", "greet", server_page, "main", Outcome::refused}),
    test_names::NameField{});

} // namespace
