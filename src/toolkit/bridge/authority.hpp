#pragma once

// The runtime authority: the resolved grants the command bridge consults on every page command, together with
// the permission manifests they were resolved from.

#include "toolkit/bridge/glob.hpp"
#include "toolkit/bridge/permissions.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace toolkit {

// Content served under the toolkit's own app protocol (or the app's front-end origin).
struct LocalOrigin {
    bool operator==(const LocalOrigin&) const = default;
};

// Any other content whose URL the pattern matches. The compiled pattern is shared between rows.
struct RemoteOrigin {
    std::shared_ptr<const GlobPattern> url_pattern;
    std::string pattern_text;

    bool operator==(const RemoteOrigin& other) const { return pattern_text == other.pattern_text; }
};

using ExecutionOrigin = std::variant<LocalOrigin, RemoteOrigin>;

using ScopeKey = uint64_t;

// One grant of one command: who may call it (window or web-view labels, kind of content) and which scope
// values accompany the call.
struct ResolvedCommand {
    std::optional<ScopeKey> scope_id;
    std::vector<GlobPattern> window_patterns;
    std::vector<GlobPattern> webview_patterns;
    ExecutionOrigin origin = LocalOrigin{};
};

// Command key ("plugin:<plug-in>|<command>", or an app command's own name) to its grants, never empty.
using CommandTable = TextMap<std::vector<ResolvedCommand>>;

struct ScopeValues {
    std::vector<nlohmann::json> allow;
    std::vector<nlohmann::json> deny;
};

using CommandScopes = std::map<ScopeKey, ScopeValues>;
using GlobalScopes = TextMap<ScopeValues>;

// A scope's values once a plug-in has read them in its own form; empty until first use.
struct ScopeState {
    std::optional<nlohmann::json> value;
};

// What grant resolution produces and build_runtime_authority consumes.
struct ResolvedTables {
    CommandTable allowed_commands;
    CommandTable denied_commands;
    CommandScopes command_scopes;
    GlobalScopes global_scopes;
    bool check_app_commands = false;
};

struct RuntimeAuthority {
    PermissionManifests permission_manifests;
    CommandTable allowed_commands;
    CommandTable denied_commands;
    CommandScopes command_scopes;
    GlobalScopes global_scopes;
    std::map<ScopeKey, ScopeState> scope_states;
    TextMap<ScopeState> global_scope_states;
    bool check_app_commands = false;
};

// Takes the key and rows over; gives back the rows the key held before, if any.
std::optional<std::vector<ResolvedCommand>> insert_allowed_command(CommandTable& table, std::string key,
                                                                   std::vector<ResolvedCommand> rows);

// Never fails. Each command scope gets an empty state of its own.
RuntimeAuthority build_runtime_authority(PermissionManifests manifests, ResolvedTables tables);

} // namespace toolkit
