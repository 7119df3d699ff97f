/*
 * Encodes and decodes the bridge wire format. decode_bridge_message checks the size, the token
 * head and a lone command string without parsing the envelope as a whole, leaving the arguments as
 * a raw view; parse_bridge_args parses them later under the nesting limit. bridge_message_head
 * both builds the page script's head and checks incoming messages, so the two agree byte for byte.
 */
#include "toolkit/bridge/bridge_message.hpp"

#include "toolkit/bridge/bounded_json.hpp"
#include "toolkit/bridge/bridge_script.hpp"

#include <algorithm>
#include <optional>

namespace toolkit {

namespace {

std::string to_json_text(const nlohmann::json& value) {
    // Compact output with non-ASCII kept as is; the replace handler substitutes invalid UTF-8
    // instead of throwing.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Error refused(const std::string& reason) {
    return Error{"message refused: " + reason};
}

// The size, quotes included, of the JSON string literal that `text` begins with; nothing when it does not
// close within `max_content` bytes or before the text ends. Only finds the end: the parse that follows checks
// the escapes and the bytes.
std::optional<std::size_t> string_literal_size(std::string_view text, std::size_t max_content) {
    // Content of max_content bytes plus the two quotes: with max_content 1024 the closing quote
    // may sit at index 1025 at most. A backslash skips the next byte, so "a\"b" closes at index 5
    // and gives 6.
    const std::size_t scan_end = std::min(text.size(), max_content + 2);
    for (std::size_t at = 1; at < scan_end; ++at) {
        if (text[at] == '\\') {
            ++at;
        } else if (text[at] == '"') {
            return at + 1;
        }
    }
    return std::nullopt;
}

} // namespace

std::string bridge_message_head(std::string_view token) {
    return "{\"token\":" + to_json_text(std::string(token)) + ",\"command\":";
}

Result<BridgeMessage> decode_bridge_message(std::string_view text, std::string_view token) {
    if (text.size() > max_bridge_message_size) {
        return refused("larger than " + std::to_string(max_bridge_message_size) + " bytes");
    }
    const std::string head = bridge_message_head(token);
    if (!text.starts_with(head)) {
        return refused("it did not come from this page's command bridge");
    }
    std::string_view rest = text.substr(head.size());
    if (!rest.starts_with('"')) {
        return refused("the command is not a string");
    }
    auto literal_size = string_literal_size(rest, max_bridge_command_size);
    if (!literal_size) {
        // An unclosed literal shorter than the scan window means the text ended early; otherwise
        // the command ran past the limit.
        if (rest.size() < max_bridge_command_size + 2) {
            return refused("not valid JSON text");
        }
        return refused("the command is longer than " + std::to_string(max_bridge_command_size) + " bytes");
    }
    // With exceptions off, a bad escape or byte yields a discarded value, which is_string rejects.
    auto command = nlohmann::json::parse(rest.substr(0, *literal_size), nullptr, false);
    if (!command.is_string()) {
        return refused("not valid JSON text");
    }
    // Nothing may follow the command in the envelope, a second "token" least of all.
    std::string_view after = rest.substr(*literal_size);
    // Only "}" alone or "}\n" followed by the arguments may follow; "}\n{"x":1}" leaves args_text
    // as {"x":1} and a bare "}" leaves it empty.
    if (!after.starts_with('}') || (after.size() > 1 && after[1] != '\n')) {
        return refused("the envelope does not end after the command");
    }
    BridgeMessage message;
    message.command = std::move(command.get_ref<std::string&>());
    if (after.size() > 1) {
        message.args_text = after.substr(2);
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
