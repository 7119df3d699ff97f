// Page input end to end, short of the web view: a bridge message as the page sends it, decoded, then judged
// for a caller URL and window label taken from the same input; plus glob patterns compiled from input.
//
// Input: <flags byte> <caller URL> '\n' <window label> '\n' <glob pattern> '\n' <message text>

#include "context/permission_tables.hpp"
#include "toolkit/bridge/access_check.hpp"
#include "toolkit/bridge/bridge_message.hpp"
#include "toolkit/bridge/glob.hpp"
#include "toolkit/fatal.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view token = "0123456789abcdef";

const toolkit::RuntimeAuthority& app_authority() {
    static const toolkit::RuntimeAuthority built = arvelle::build_permission_authority();
    return built;
}

// Denied, remote and web-view rows, which the app's own tables do not have.
toolkit::RuntimeAuthority sample_authority(bool check_app_commands) {
    toolkit::ResolvedTables tables;
    toolkit::ResolvedCommand local;
    local.window_patterns.push_back(toolkit::expect_value(toolkit::compile_glob("w[0-9]*")));
    local.webview_patterns.push_back(toolkit::expect_value(toolkit::compile_glob("*view?")));
    toolkit::ResolvedCommand remote;
    remote.window_patterns.push_back(toolkit::expect_value(toolkit::compile_glob("*")));
    remote.origin = toolkit::RemoteOrigin{std::make_shared<const toolkit::GlobPattern>(toolkit::expect_value(
                                              toolkit::compile_glob("https://*.test/*"))),
                                          "https://*.test/*"};
    tables.allowed_commands["plugin:a|b"] = {local, remote};
    tables.allowed_commands["greet"] = {remote};
    tables.allowed_commands["plugin:d|e"] = {local};
    tables.denied_commands["plugin:d|e"] = {local};
    tables.check_app_commands = check_app_commands;
    return toolkit::build_runtime_authority({}, std::move(tables));
}

const toolkit::RuntimeAuthority& sample(bool check_app_commands) {
    static const toolkit::RuntimeAuthority unchecked = sample_authority(false);
    static const toolkit::RuntimeAuthority checked = sample_authority(true);
    return check_app_commands ? checked : unchecked;
}

std::string_view take_line(std::string_view& rest) {
    auto end = rest.find('\n');
    auto line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    return line;
}

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void judge(const std::string& command, const toolkit::Caller& caller,
           const toolkit::RuntimeAuthority& authority, const toolkit::OriginRules& rules) {
    auto decision = toolkit::check_access(command, caller, authority, rules);
    if (auto* refusal = std::get_if<toolkit::Refusal>(&decision)) {
        require(refusal->message == "Command " + command + " not allowed by ACL");
        (void)toolkit::encode_bridge_answer(toolkit::Error{refusal->message});
    } else if (auto* call = std::get_if<toolkit::PermittedPluginCall>(&decision)) {
        require(!call->grants.empty());
        require(authority.allowed_commands.contains(command));
        require(!authority.denied_commands.contains(command));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const uint8_t flags = data[0];
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    auto url = take_line(rest);
    auto window = take_line(rest);
    auto pattern = take_line(rest);

    if (auto glob = toolkit::compile_glob(pattern); glob.ok()) {
        (void)glob.value().matches(window);
        (void)glob.value().matches(url);
    }

    toolkit::OriginRules rules;
    if (flags & 1) {
        rules.frontend_url = toolkit::parse_url("http://localhost:5173/").value();
    }
    if (flags & 2) {
        rules.custom_protocols = {"media"};
    }
    // The page's token, or the text itself as the token so that any shape of message can get through.
    auto message = toolkit::decode_bridge_message(rest, (flags & 4) ? token : std::string_view{});
    require(!message.ok() || message.value().command.size() <= toolkit::max_bridge_command_size);
    std::string command = message.ok() ? message.value().command : std::string(window);
    toolkit::Caller caller{url, window, pattern};

    judge(command, caller, app_authority(), rules);
    judge(command, caller, sample(flags & 8), rules);

    auto decision = toolkit::check_access(command, caller, app_authority(), rules);
    if (std::holds_alternative<toolkit::PermittedPluginCall>(decision)) {
        // The app grants only to local content in window "main".
        require(window == "main");
        require(toolkit::is_local_origin(url, rules));
    }
    (void)toolkit::encode_bridge_answer(message.ok() ? toolkit::parse_bridge_args(message.value().args_text)
                                                     : toolkit::Result<nlohmann::json>(message.error()));
    return 0;
}
