/*
 * Decides, for one page command, whether the caller may run it and where it goes. check_access
 * looks the command up in the authority's denied and then allowed tables, keeps each grant row
 * that row_fits matches to the caller, and learns whether the caller is local from is_local_origin
 * at most once per call. A permitted "plugin:" command is split into plug-in and command name for
 * dispatch.
 */
#include "toolkit/bridge/access_check.hpp"

#include "toolkit/app_protocol.hpp"
#include "toolkit/ascii.hpp"
#include "toolkit/url.hpp"

namespace toolkit {

namespace {

constexpr std::string_view custom_protocol_domain_suffix = ".localhost";

// Two URLs without a domain (an IP address or no host) count as having the same one.
bool same_domain(const Url& url, std::optional<std::string_view> domain) {
    return url.domain() == domain;
}

// Ports go through port_or_default, so an omitted port and an explicit one that it resolves to
// compare equal.
bool same_base(const Url& url, const Url& base) {
    return url.scheme == base.scheme && url.host == base.host &&
           url.port_or_default() == base.port_or_default();
}

bool is_custom_protocol_domain(const Url& url, const std::vector<std::string>& protocols) {
    auto domain = url.domain();
    if (!domain || !domain->ends_with(custom_protocol_domain_suffix)) {
        return false;
    }
    // Example: "assets.localhost" yields "assets"; "a.assets.localhost" yields "a.assets", which
    // must equal a registered name whole, so subdomains of a registered name do not count.
    auto name = domain->substr(0, domain->size() - custom_protocol_domain_suffix.size());
    for (const auto& protocol : protocols) {
        if (name == protocol) {
            return true;
        }
    }
    return false;
}

bool row_fits(const ResolvedCommand& row, const Caller& caller, bool local) {
    // A remote row fits only a non-local caller whose URL its pattern matches, and no caller at
    // all without a compiled pattern; a local row fits only a local caller.
    if (const auto* remote = std::get_if<RemoteOrigin>(&row.origin)) {
        if (local || !remote->url_pattern || !remote->url_pattern->matches(caller.url)) {
            return false;
        }
    } else if (!local) {
        return false;
    }
    // Past the origin test one matching web-view or window label suffices; a row with both lists
    // empty fits no caller.
    for (const auto& pattern : row.webview_patterns) {
        if (pattern.matches(caller.webview_label)) {
            return true;
        }
    }
    for (const auto& pattern : row.window_patterns) {
        if (pattern.matches(caller.window_label)) {
            return true;
        }
    }
    return false;
}

} // namespace

OriginRules origin_rules_for(const AppSettings& settings) {
    OriginRules rules;
    if (settings.frontend_dir) {
        if (const auto* url = std::get_if<Url>(&*settings.frontend_dir)) {
            rules.frontend_url = *url;
        }
    }
    return rules;
}

bool is_local_origin(std::string_view url_text, const OriginRules& rules) {
    // Every local URL has the app protocol's scheme or the front end's; any other scheme is remote without
    // the cost of a full parse (the scheme is all that comes before the first colon).
    auto colon = url_text.find(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    auto scheme = url_text.substr(0, colon);
    if (!equal_ignoring_ascii_case(scheme, app_protocol_scheme) &&
        !(rules.frontend_url && equal_ignoring_ascii_case(scheme, rules.frontend_url->scheme))) {
        return false;
    }
    auto parsed = parse_url_origin(url_text);
    if (!parsed) {
        return false;
    }
    const Url& url = parsed.value();
    // The app protocol's own origin; it is also the front-end base when the front end is not a URL.
    if (url.scheme == app_protocol_scheme &&
        same_domain(url, std::optional<std::string_view>(app_protocol_host))) {
        return true;
    }
    if (rules.frontend_url && same_base(url, *rules.frontend_url)) {
        return true;
    }
    return url.scheme == app_protocol_scheme && is_custom_protocol_domain(url, rules.custom_protocols);
}

std::string refusal_message(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

std::string not_found_message(std::string_view command) {
    return "Command " + std::string(command) + " not found";
}

AccessDecision check_access(std::string_view command, const Caller& caller, const RuntimeAuthority& authority,
                            const OriginRules& rules) {
    const bool plugin_command = command.starts_with(plugin_command_prefix);
    // The caller's URL is parsed only when the answer depends on it.
    std::optional<bool> local;
    auto caller_is_local = [&] {
        if (!local) {
            local = is_local_origin(caller.url, rules);
        }
        return *local;
    };
    // Unless the authority checks app commands, a local caller's non-plugin command skips the
    // tables entirely; a remote caller's command always goes through them.
    if (!plugin_command && !authority.check_app_commands && caller_is_local()) {
        return AppCommandCall{command};
    }
    // A denial wins over any grant. Denied, unlisted and ungranted commands all get the same
    // refusal text, so the caller cannot tell them apart.
    if (authority.denied_commands.contains(command)) {
        return Refusal{refusal_message(command)};
    }
    auto found = authority.allowed_commands.find(command);
    if (found == authority.allowed_commands.end()) {
        return Refusal{refusal_message(command)};
    }
    std::vector<const ResolvedCommand*> grants;
    for (const auto& row : found->second) {
        // The cached flag means is_local_origin runs at most once across all rows.
        if (row_fits(row, caller, caller_is_local())) {
            grants.push_back(&row);
        }
    }
    if (grants.empty()) {
        return Refusal{refusal_message(command)};
    }
    if (!plugin_command) {
        return AppCommandCall{command};
    }
    // Example: "plugin:fs|read" gives plug-in "fs" and command "read"; without a bar, "plugin:fs"
    // gives plug-in "fs" and an empty command. Both are views into `command`.
    auto rest = command.substr(plugin_command_prefix.size());
    auto bar = rest.find('|');
    auto plugin = bar == std::string_view::npos ? rest : rest.substr(0, bar);
    auto name = bar == std::string_view::npos ? std::string_view{} : rest.substr(bar + 1);
    return PermittedPluginCall{plugin, name, std::move(grants)};
}

} // namespace toolkit
