#pragma once

// The wire format of the command bridge, on both ends: the page-side script, the messages it sends and the
// answers it gets. Pure, so that page input can be tested and fuzzed without a web view.
//
// A message is two lines of JSON text: the envelope, which carries the web view's token and the command, and
// the arguments:
//
//   {"token":"<token>","command":"<command>"}
//   {"x":1}
//
// The envelope comes first and begins with the token, so that a message that did not come from the page's own
// bridge is refused for the cost of comparing a few bytes. The envelope is never parsed as a whole: after the
// token it holds one short string literal, the command, and nothing else, so a command of any other kind is
// refused at its first byte. The arguments are parsed only once the access check has let the command through.

#include "toolkit/result.hpp"

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace toolkit {

// Larger messages are refused before anything is parsed.
inline constexpr size_t max_bridge_message_size = size_t{8} << 20;
// Longer commands are refused before they are decoded, with a refusal that does not quote them: no command
// name comes near this, and an answer must not carry a page's megabytes back to it. Counted between the
// quotes, as the page sent it.
inline constexpr size_t max_bridge_command_size = 1024;
// Deeper nesting is refused the moment it is reached: whatever walks the value later (copies, dumps)
// recurses.
inline constexpr size_t max_bridge_message_depth = 128;

// One command from the page, its arguments still as the page sent them: a view into the decoded text, valid
// for as long as that text is.
struct BridgeMessage {
    std::string command;
    std::string_view args_text;
};

// Checks the size, the token and the envelope; anything else is refused with a message saying what is wrong.
Result<BridgeMessage> decode_bridge_message(std::string_view text, std::string_view token);

// The arguments of a decoded message: a JSON object (absent arguments read as an empty one).
Result<nlohmann::json> parse_bridge_args(std::string_view args_text);

// What every message of a web view with that token begins with.
std::string bridge_message_head(std::string_view token);

// The answer the page-side script turns into a resolved or rejected promise:
// {"ok": true, "value": <answer>} or {"ok": false, "error": <text>}. Never throws; bytes that are not UTF-8
// are replaced.
std::string encode_bridge_answer(const Result<nlohmann::json>& answer);

// The page-side script for one web view, with its message-handler name and message head JSON-escaped into it.
std::string bridge_script(std::string_view handler_name, std::string_view token);

} // namespace toolkit
