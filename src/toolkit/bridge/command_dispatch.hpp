#pragma once

// Where a page command goes once the access check has decided: the toolkit's own "app" plug-in, a plug-in the
// app registered, or nowhere ("Command <name> not found").

#include "toolkit/bridge/access_check.hpp"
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

// Decides with check_access and hands a permitted command on. Every outcome is an answer for the page.
Result<nlohmann::json> run_page_command(App& app, std::string_view command, const nlohmann::json& args,
                                        const Caller& caller, const OriginRules& rules);

} // namespace toolkit
