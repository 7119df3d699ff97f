#pragma once

// The wire format of the command bridge, on both ends: the page-side script, the messages it sends and the
// answers it gets. Pure, so that page input can be tested and fuzzed without a web view.

#include "toolkit/result.hpp"

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace toolkit {

// Larger messages are refused before they are parsed.
inline constexpr size_t max_bridge_message_size = size_t{8} << 20;
inline constexpr size_t max_bridge_message_depth = 128;

// One command from the page.
struct BridgeMessage {
    std::string command;
    nlohmann::json args = nlohmann::json::object();
};

// The page sends JSON text: {"token": <the web view's token>, "command": <text>, "args": <object, optional>}.
// Anything else is refused with a message saying what is wrong.
Result<BridgeMessage> decode_bridge_message(std::string_view text, std::string_view token);

// The answer the page-side script turns into a resolved or rejected promise:
// {"ok": true, "value": <answer>} or {"ok": false, "error": <text>}. Never throws; bytes that are not UTF-8
// are replaced.
std::string encode_bridge_answer(const Result<nlohmann::json>& answer);

// The page-side script for one web view, with its message-handler name and token JSON-escaped into it.
std::string bridge_script(std::string_view handler_name, std::string_view token);

} // namespace toolkit
