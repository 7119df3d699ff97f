#pragma once

// The decision the command bridge takes for each page command: who is calling (local or remote content, which
// window and web view), whether the authority grants that command to that caller, and where it goes next.

#include "toolkit/bridge/authority.hpp"
#include "toolkit/settings.hpp"

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace toolkit {

// What makes content local, besides the app protocol's own origin.
struct OriginRules {
    // The front-end base when the app's front end is a URL; otherwise the app-protocol origin is the base.
    std::optional<Url> frontend_url;
    // Custom protocols registered with the toolkit, served as "<scheme>://<name>.localhost".
    std::vector<std::string> custom_protocols;
};

OriginRules origin_rules_for(const AppSettings& settings);

// The caller as the bridge knows it: the URL of the content that sent the message and where it is shown.
struct Caller {
    std::string_view url;
    std::string_view window_label;
    std::string_view webview_label;
};

bool is_local_origin(std::string_view url, const OriginRules& rules);

// A "plugin:" command the authority lets through: the plug-in, its command and the grants that passed.
struct PermittedPluginCall {
    std::string_view plugin;
    std::string_view command;
    std::vector<const ResolvedCommand*> grants;
};

// A command outside "plugin:" that is not checked: it goes to the app's own command handler.
struct AppCommandCall {
    std::string_view command;
};

struct Refusal {
    std::string message;
};

using AccessDecision = std::variant<Refusal, PermittedPluginCall, AppCommandCall>;

inline constexpr std::string_view plugin_command_prefix = "plugin:";

std::string refusal_message(std::string_view command);
std::string not_found_message(std::string_view command);

// Pure: depends only on its arguments. The views in the decision point into `command` and `authority`.
AccessDecision check_access(std::string_view command, const Caller& caller, const RuntimeAuthority& authority,
                            const OriginRules& rules);

} // namespace toolkit
