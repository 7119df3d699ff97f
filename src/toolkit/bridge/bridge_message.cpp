#include "toolkit/bridge/bridge_message.hpp"

#include "toolkit/bridge/bounded_json.hpp"
#include "toolkit/bridge/bridge_script.hpp"

namespace toolkit {

namespace {

std::string to_json_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Error refused(const std::string& reason) {
    return Error{"message refused: " + reason};
}

} // namespace

std::string bridge_message_head(std::string_view token) {
    return "{\"token\":" + to_json_text(std::string(token)) + ",\"command\":";
}

Result<BridgeMessage> decode_bridge_message(std::string_view text, std::string_view token) {
    if (text.size() > max_bridge_message_size) {
        return refused("larger than " + std::to_string(max_bridge_message_size) + " bytes");
    }
    if (!text.starts_with(bridge_message_head(token))) {
        return refused("it did not come from this page's command bridge");
    }
    auto line_end = text.find('\n');
    auto envelope = parse_bounded_json(text.substr(0, line_end), max_bridge_message_depth);
    if (!envelope) {
        return refused(envelope.error().message);
    }
    // The head has shown where the token stands; a second "token" key must not replace it.
    auto found_token = envelope.value().find("token");
    if (found_token == envelope.value().end() || *found_token != token) {
        return refused("it did not come from this page's command bridge");
    }
    // The head has shown that a command is there; only its kind is left to check.
    auto found_command = envelope.value().find("command");
    if (found_command == envelope.value().end() || !found_command->is_string()) {
        return refused("the command is not a string");
    }
    BridgeMessage message;
    message.command = std::move(found_command->get_ref<std::string&>());
    if (line_end != std::string_view::npos) {
        message.args_text = text.substr(line_end + 1);
    }
    return message;
}

Result<nlohmann::json> parse_bridge_args(std::string_view args_text) {
    if (args_text.empty()) {
        return nlohmann::json::object();
    }
    auto args = parse_bounded_json(args_text, max_bridge_message_depth);
    if (!args) {
        return refused(args.error().message);
    }
    if (!args.value().is_object()) {
        return refused("the arguments are not a JSON object");
    }
    return args;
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
    script += "(" + to_json_text(std::string(handler_name)) + ", " +
              to_json_text(bridge_message_head(token)) + ");\n";
    return script;
}

} // namespace toolkit
