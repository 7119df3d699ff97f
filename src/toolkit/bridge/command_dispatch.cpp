/*
 * Routes a page command after the access check: refusals and app commands become errors, the "app"
 * plug-in is answered from the app context, and other plug-ins get the parsed arguments through
 * handle_command. Each path that does not reach a plug-in ends in one reply.send here, and a
 * std::exception from any step becomes an error reply.
 */
#include "toolkit/bridge/command_dispatch.hpp"

#include "toolkit/app.hpp"

namespace toolkit {

namespace {

std::string version_text(const Version& version) {
    // Example: 1.2.0 with pre "beta" and build "7" reads "1.2.0-beta+7".
    std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                       std::to_string(version.patch);
    if (!version.pre.empty()) {
        text += "-" + version.pre;
    }
    if (!version.build.empty()) {
        text += "+" + version.build;
    }
    return text;
}

} // namespace

std::optional<Result<nlohmann::json>> answer_app_query(const AppContext& context, std::string_view command) {
    if (command == "version") {
        return Result<nlohmann::json>(version_text(context.package_info.version));
    }
    if (command == "name") {
        return Result<nlohmann::json>(context.package_info.name);
    }
    if (command == "identifier") {
        return Result<nlohmann::json>(context.settings.app_identifier);
    }
    if (command == "toolkit_version") {
        return Result<nlohmann::json>(std::string(toolkit_version));
    }
    // An unknown query gives nothing, which run_page_command turns into a not-found error.
    return std::nullopt;
}

void run_page_command(App& app, const BridgeMessage& message, const Caller& caller, const OriginRules& rules,
                      CommandReply reply) {
    try {
        auto decision = check_access(message.command, caller, app.context().authority, rules);
        if (auto* refusal = std::get_if<Refusal>(&decision)) {
            reply.send(Error{std::move(refusal->message)});
            return;
        }
        if (auto* app_command = std::get_if<AppCommandCall>(&decision)) {
            // Apps built on the toolkit register no command handler of their own, so there is nothing to take
            // it.
            reply.send(Error{not_found_message(app_command->command)});
            return;
        }
        // Only a permitted plug-in call is left here, the other two alternatives having returned.
        const auto& call = std::get<PermittedPluginCall>(decision);
        // Arguments are parsed only after access passes, so a refused command costs no parsing.
        auto args = parse_bridge_args(message.args_text);
        if (!args) {
            reply.send(args.error());
            return;
        }
        if (call.plugin == app_plugin_name) {
            auto answer = answer_app_query(app.context(), call.command);
            reply.send(answer ? std::move(*answer) : Error{not_found_message(call.command)});
            return;
        }
        Plugin* plugin = app.plugin(call.plugin);
        // A false return from handle_command is answered like an unknown command.
        if (!plugin || !plugin->handle_command(app, call.command, args.value(), reply)) {
            reply.send(Error{not_found_message(call.command)});
        }
    } catch (const std::exception& error) {
        reply.send(Error{std::string("the command failed: ") + error.what()});
    }
}

} // namespace toolkit
