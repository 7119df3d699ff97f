/*
 * Tests the check that decides whether a command called from a web view may run. A small authority
 * of allowed and denied rows is built, check_access is called with each case's command and caller
 * (URL, window label, web view label), and the case says which outcome must come back: a refusal,
 * a permitted plugin call or an app command. A second suite checks which caller URLs count as
 * local under given origin rules. The remaining tests cover deriving those rules from the app's
 * settings, the empty scope states a new authority starts with, and what inserting into a command
 * table gives back.
 */
#include "toolkit/bridge/access_check.hpp"

#include "support/test_names.hpp"
#include "toolkit/fatal.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace toolkit;

// A row without an origin, for local pages. A window or web view pattern that does not compile
// raises a fatal error through expect_value instead of giving an empty pattern.
ResolvedCommand local_row(std::vector<std::string> windows, std::vector<std::string> webviews = {}) {
    ResolvedCommand row;
    for (const auto& w : windows) {
        row.window_patterns.push_back(expect_value(compile_glob(w)));
    }
    for (const auto& w : webviews) {
        row.webview_patterns.push_back(expect_value(compile_glob(w)));
    }
    return row;
}

// Same windows as a local row, plus an origin holding the compiled URL pattern, shared, and its
// source text, which confines the row to remote pages whose URL matches.
ResolvedCommand remote_row(const std::string& url_pattern, std::vector<std::string> windows) {
    ResolvedCommand row = local_row(std::move(windows));
    row.origin = RemoteOrigin{std::make_shared<const GlobPattern>(expect_value(compile_glob(url_pattern))),
                              url_pattern};
    return row;
}

// A small authority that exercises every rule of the check; the app's real tables are tested with the app.
RuntimeAuthority sample_authority(bool check_app_commands) {
    ResolvedTables tables;
    // "plugin:fs|read" has one local and one remote row, so each passing caller matches one of
    // them.
    tables.allowed_commands["plugin:fs|read"].push_back(local_row({"main"}));
    tables.allowed_commands["plugin:fs|read"].push_back(remote_row("https://*.example.com/*", {"main"}));
    // Write is allowed for "main" yet denied for every window, which makes the deny win.
    tables.allowed_commands["plugin:fs|write"].push_back(local_row({"main"}));
    tables.denied_commands["plugin:fs|write"].push_back(local_row({"*"}));
    // Zoom can be reached through a window label matching "editor-*" or through the web view
    // "preview"; either one is enough.
    tables.allowed_commands["plugin:view|zoom"].push_back(local_row({"editor-*"}, {"preview"}));
    // A key with no "|" part, so the permitted call carries the plugin name "bare" and an empty
    // command.
    tables.allowed_commands["plugin:bare"].push_back(local_row({"main"}));
    tables.allowed_commands["greet"].push_back(local_row({"main"}));
    tables.allowed_commands["greet"].push_back(remote_row("https://app.example.com/*", {"main"}));
    // Decides whether commands outside "plugin:" from local pages are checked against the tables
    // at all.
    tables.check_app_commands = check_app_commands;
    return build_runtime_authority({}, std::move(tables));
}

constexpr const char* local_url = "app://localhost/index.html";

// Picks the alternative of the decision variant a case must produce.
enum class Outcome { refused, plugin, app };

struct CheckCase {
    const char* name;
    std::string command;
    std::string url;
    std::string window;
    std::string webview;
    bool check_app_commands;
    Outcome outcome;
    // Used only for plugin outcomes; the other outcomes leave them at their defaults.
    std::string plugin = {};
    std::string plugin_command = {};
    size_t grants = 0;
};

class AccessRules : public testing::TestWithParam<CheckCase> {};

TEST_P(AccessRules, Decides) {
    const auto& c = GetParam();
    auto authority = sample_authority(c.check_app_commands);
    OriginRules rules;
    auto decision = check_access(c.command, Caller{c.url, c.window, c.webview}, authority, rules);
    switch (c.outcome) {
    case Outcome::refused:
        ASSERT_TRUE(std::holds_alternative<Refusal>(decision));
        // Every refusal carries the same message, built from the command's full name.
        EXPECT_EQ(std::get<Refusal>(decision).message, "Command " + c.command + " not allowed by ACL");
        break;
    case Outcome::plugin: {
        ASSERT_TRUE(std::holds_alternative<PermittedPluginCall>(decision));
        const auto& call = std::get<PermittedPluginCall>(decision);
        EXPECT_EQ(call.plugin, c.plugin);
        EXPECT_EQ(call.command, c.plugin_command);
        // Each permitted case here matches exactly one row, which is why one grant is expected.
        EXPECT_EQ(call.grants.size(), c.grants);
        break;
    }
    case Outcome::app:
        ASSERT_TRUE(std::holds_alternative<AppCommandCall>(decision));
        EXPECT_EQ(std::get<AppCommandCall>(decision).command, c.command);
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AccessRules,
    testing::Values(
        CheckCase{"local_granted", "plugin:fs|read", local_url, "main", "main", false, Outcome::plugin, "fs",
                  "read", 1},
        CheckCase{"remote_matching_row", "plugin:fs|read", "https://docs.example.com/a", "main", "main",
                  false, Outcome::plugin, "fs", "read", 1},
        CheckCase{"remote_row_needs_its_window_too", "plugin:fs|read", "https://docs.example.com/a", "other",
                  "main", false, Outcome::refused},
        CheckCase{"remote_not_matching", "plugin:fs|read", "https://example.org/", "main", "main", false,
                  Outcome::refused},
        CheckCase{"remote_row_never_serves_local", "plugin:fs|read", local_url, "other", "main", false,
                  Outcome::refused},
        CheckCase{"denied_beats_allowed", "plugin:fs|write", local_url, "main", "main", false,
                  Outcome::refused},
        CheckCase{"webview_pattern_suffices", "plugin:view|zoom", local_url, "main", "preview", false,
                  Outcome::plugin, "view", "zoom", 1},
        CheckCase{"window_pattern_suffices", "plugin:view|zoom", local_url, "editor-2", "other", false,
                  Outcome::plugin, "view", "zoom", 1},
        CheckCase{"neither_pattern", "plugin:view|zoom", local_url, "main", "other", false, Outcome::refused},
        CheckCase{"plugin_without_command", "plugin:bare", local_url, "main", "main", false, Outcome::plugin,
                  "bare", "", 1},
        CheckCase{"unknown_key", "plugin:fs|delete", local_url, "main", "main", false, Outcome::refused},
        // Commands outside "plugin:" are checked only for remote pages, or when the app asks for it.
        CheckCase{"app_command_local_unchecked", "anything", local_url, "nobody", "", false, Outcome::app},
        CheckCase{"app_command_remote_not_granted", "anything", "https://app.example.com/x", "main", "",
                  false, Outcome::refused},
        CheckCase{"app_command_remote_granted", "greet", "https://app.example.com/x", "main", "", false,
                  Outcome::app},
        CheckCase{"app_command_checked_local_not_granted", "anything", local_url, "main", "", true,
                  Outcome::refused},
        CheckCase{"app_command_checked_local_granted", "greet", local_url, "main", "", true, Outcome::app},
        CheckCase{"app_command_checked_wrong_window", "greet", local_url, "other", "", true,
                  Outcome::refused}),
    test_names::NameField{});

struct OriginCase {
    const char* name;
    std::string url;
    bool local;
};

class OriginClassification : public testing::TestWithParam<OriginCase> {};

TEST_P(OriginClassification, ClassifiesTheCaller) {
    // Rules with a front-end URL on port 5173 and one custom protocol named "media", so the cases
    // below can reach every path to a local verdict.
    OriginRules rules;
    rules.frontend_url = expect_value(parse_url("http://localhost:5173/"));
    rules.custom_protocols = {"media"};
    EXPECT_EQ(is_local_origin(GetParam().url, rules), GetParam().local) << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OriginClassification,
    testing::Values(
        // The app protocol's origin: its scheme and its domain; path and port do not matter.
        OriginCase{"app_root", "app://localhost/", true},
        OriginCase{"app_any_path", "app://localhost/deep/page.html?q=1#f", true},
        OriginCase{"app_any_port", "app://localhost:8080/", true},
        OriginCase{"app_upper_case", "APP://LOCALHOST/", true},
        OriginCase{"app_longer_host", "app://localhost.evil.test/", false},
        OriginCase{"app_ip_host", "app://127.0.0.1/", false},
        OriginCase{"http_localhost", "http://localhost/", false},
        OriginCase{"https_localhost", "https://localhost/", false},
        // Only scheme and host decide: a stray "%" or odd bytes after the host, as a web view commits them,
        // do not make a local page remote.
        OriginCase{"app_stray_percent", "app://localhost/index.html#50%", true},
        OriginCase{"app_broken_escapes", "app://localhost/a%zz?b=%#c%2", true},
        OriginCase{"app_odd_path_bytes", "app://localhost/a b\\c", true},
        OriginCase{"app_query_right_after_host", "app://localhost?x", true},
        OriginCase{"app_fragment_right_after_host", "app://localhost#top", true},
        OriginCase{"app_escape_in_host", "app://localhost%2F/", false},
        OriginCase{"app_space_in_host", "app://local host/", false},
        OriginCase{"app_backslash_user_info", "app://localhost\\@evil.test/", false},
        // The front-end base: same scheme, host and port.
        OriginCase{"frontend_any_path", "http://localhost:5173/any/page", true},
        OriginCase{"frontend_upper_case", "HTTP://LOCALHOST:5173/", true},
        OriginCase{"frontend_other_port", "http://localhost:5174/", false},
        OriginCase{"frontend_other_scheme", "https://localhost:5173/", false},
        OriginCase{"frontend_other_host", "http://127.0.0.1:5173/", false},
        // Registered custom protocols under the app protocol's scheme.
        OriginCase{"custom_protocol", "app://media.localhost/x", true},
        OriginCase{"unregistered_protocol", "app://other.localhost/x", false},
        OriginCase{"custom_protocol_over_http", "http://media.localhost/x", false},
        OriginCase{"custom_protocol_longer_name", "app://xmedia.localhost/", false},
        // Everything else is remote, unparseable URLs included.
        OriginCase{"bundled_server", "http://127.0.0.1:3000/", false},
        OriginCase{"remote_site", "https://example.com/", false}, OriginCase{"empty", "", false},
        OriginCase{"about_blank", "about:blank", false}, OriginCase{"not_a_url", "not a url", false},
        OriginCase{"scheme_only", "app:", false}, OriginCase{"no_slashes", "app:localhost", false},
        OriginCase{"no_host", "app://", false}),
    test_names::NameField{});

TEST(OriginClassification, FrontendDirectoryLeavesTheAppProtocolAsTheBase) {
    // A front-end given as a directory sets no front-end URL, so only the app protocol stays
    // local.
    AppSettings settings;
    settings.frontend_dir = FrontendDist{std::filesystem::path("../public")};
    auto rules = origin_rules_for(settings);
    EXPECT_FALSE(rules.frontend_url.has_value());
    EXPECT_TRUE(is_local_origin("app://localhost/", rules));
    EXPECT_FALSE(is_local_origin("http://127.0.0.1:3000/", rules));

    // A front-end given as a URL makes that exact origin local.
    settings.frontend_dir = FrontendDist{expect_value(parse_url("http://127.0.0.1:3000/"))};
    EXPECT_TRUE(is_local_origin("http://127.0.0.1:3000/", origin_rules_for(settings)));
}

TEST(AccessCheck, BuildingTheAuthorityGivesEachCommandScopeAnEmptyState) {
    ResolvedTables tables;
    // One command scope under id 7 with a single JSON value.
    tables.command_scopes[7] = ScopeValues{{nlohmann::json{{"path", "/tmp"}}}, {}};
    tables.check_app_commands = true;
    auto authority = build_runtime_authority({}, std::move(tables));
    // The authority holds one scope state, keyed by the same id, whose value is not yet computed;
    // no global scopes were given, so none appear.
    ASSERT_EQ(authority.scope_states.size(), 1u);
    EXPECT_FALSE(authority.scope_states.at(7).value.has_value());
    EXPECT_TRUE(authority.global_scope_states.empty());
    EXPECT_TRUE(authority.check_app_commands);
}

TEST(AccessCheck, InsertGivesBackWhatTheKeyHeld) {
    CommandTable table;
    // The first insert under a key gives back nothing.
    EXPECT_FALSE(insert_allowed_command(table, "k", {local_row({"a"})}).has_value());
    // A second insert replaces the rows and gives back the single row the key held before, while
    // the table keeps the two new rows.
    auto previous = insert_allowed_command(table, "k", {local_row({"b"}), local_row({"c"})});
    ASSERT_TRUE(previous.has_value());
    ASSERT_EQ(previous->size(), 1u);
    EXPECT_EQ(previous->front().window_patterns.front().text(), "a");
    EXPECT_EQ(table.at("k").size(), 2u);
}

} // namespace
