#pragma once

// Where a page command goes once the access check has decided: the toolkit's own "app" plug-in, a plug-in the
// app registered, or nowhere ("Command <name> not found").

#include "toolkit/bridge/access_check.hpp"
#include "toolkit/bridge/bridge_message.hpp"
#include "toolkit/bridge/command_reply.hpp"
#include "toolkit/context.hpp"
#include "toolkit/result.hpp"

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace toolkit {

class App;

inline constexpr std::string_view toolkit_version = "0.1.0";
inline constexpr std::string_view app_plugin_name = "app";

// The app plug-in's queries: "version", "name", "identifier" and "toolkit_version". Nothing for any other.
std::optional<Result<nlohmann::json>> answer_app_query(const AppContext& context, std::string_view command);

// Decides with check_access, reads the arguments of a permitted command only then, and hands it on. Every
// outcome is answered through `reply`: refusals, commands nobody takes and exceptions of a plug-in as errors.
void run_page_command(App& app, const BridgeMessage& message, const Caller& caller, const OriginRules& rules,
                      CommandReply reply);

} // namespace toolkit
