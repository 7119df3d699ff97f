#include "toolkit/bridge/bridge_message.hpp"

#include "toolkit/bridge/bridge_script.hpp"

namespace toolkit {

namespace {

std::string to_json_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

Result<BridgeMessage> decode_bridge_message(std::string_view text, std::string_view token) {
    if (text.size() > max_bridge_message_size) {
        return Error{"message refused: larger than " + std::to_string(max_bridge_message_size) + " bytes"};
    }
    // Deeply nested arguments would overflow the stack of whatever walks them later (copies, dumps).
    bool too_deep = false;
    auto parsed = nlohmann::json::parse(
        text,
        [&too_deep](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
            if ((event == nlohmann::json::parse_event_t::object_start ||
                 event == nlohmann::json::parse_event_t::array_start) &&
                depth >= static_cast<int>(max_bridge_message_depth)) {
                too_deep = true;
            }
            return true;
        },
        false);
    if (parsed.is_discarded()) {
        return Error{"message refused: not valid JSON text"};
    }
    if (too_deep) {
        return Error{"message refused: nested deeper than " + std::to_string(max_bridge_message_depth) +
                     " levels"};
    }
    if (!parsed.is_object()) {
        return Error{"message refused: not a JSON object"};
    }
    auto found_token = parsed.find("token");
    if (found_token == parsed.end() || !found_token->is_string() ||
        found_token->get_ref<const std::string&>() != token) {
        return Error{"message refused: it did not come from this page's command bridge"};
    }
    auto found_command = parsed.find("command");
    if (found_command == parsed.end()) {
        return Error{"message refused: no command"};
    }
    if (!found_command->is_string()) {
        return Error{"message refused: the command is not a string"};
    }
    BridgeMessage message;
    message.command = std::move(found_command->get_ref<std::string&>());
    auto found_args = parsed.find("args");
    if (found_args != parsed.end()) {
        if (!found_args->is_object()) {
            return Error{"message refused: the arguments are not a JSON object"};
        }
        message.args = std::move(*found_args);
    }
    return message;
}

std::string encode_bridge_answer(const Result<nlohmann::json>& answer) {
    nlohmann::json envelope = nlohmann::json::object();
    if (answer.ok()) {
        envelope["ok"] = true;
        envelope["value"] = answer.value();
    } else {
        envelope["ok"] = false;
        envelope["error"] = answer.error().message;
    }
    return to_json_text(envelope);
}

std::string bridge_script(std::string_view handler_name, std::string_view token) {
    std::string script(bridge_script_source);
    script +=
        "(" + to_json_text(std::string(handler_name)) + ", " + to_json_text(std::string(token)) + ");\n";
    return script;
}

} // namespace toolkit
