#include "toolkit/bridge/command_dispatch.hpp"

#include "toolkit/app.hpp"

namespace toolkit {

namespace {

std::string version_text(const Version& version) {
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
    return std::nullopt;
}

Result<nlohmann::json> run_page_command(App& app, std::string_view command, const nlohmann::json& args,
                                        const Caller& caller, const OriginRules& rules) {
    auto decision = check_access(command, caller, app.context().authority, rules);
    if (auto* refusal = std::get_if<Refusal>(&decision)) {
        return Error{std::move(refusal->message)};
    }
    if (auto* app_command = std::get_if<AppCommandCall>(&decision)) {
        // Apps built on the toolkit register no command handler of their own, so there is nothing to take it.
        return Error{not_found_message(app_command->command)};
    }
    const auto& call = std::get<PermittedPluginCall>(decision);
    if (call.plugin == app_plugin_name) {
        if (auto answer = answer_app_query(app.context(), call.command)) {
            return std::move(*answer);
        }
        return Error{not_found_message(call.command)};
    }
    if (Plugin* plugin = app.plugin(call.plugin)) {
        if (auto answer = plugin->handle_command(app, call.command, args)) {
            return std::move(*answer);
        }
    }
    return Error{not_found_message(call.command)};
}

} // namespace toolkit
