#include "toolkit/bridge/bridge_message.hpp"

#include "support/test_names.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

using namespace toolkit;

// head is what a well-formed message carrying this token starts with, and every case is built on
// it, so token and head must change together.
constexpr const char* token = "0123abcd";
const std::string head = R"({"token":"0123abcd","command":)";

// `depth` objects, one inside the other.
std::string nested(int depth) {
    // For depth 2 this builds {"a":{"a":1}}; depth 0 gives the bare number 1.
    std::string text;
    for (int i = 0; i < depth; ++i) {
        text += "{\"a\":";
    }
    text += "1";
    for (int i = 0; i < depth; ++i) {
        text += "}";
    }
    return text;
}

std::string repeated(std::string_view piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

// One row of the Decode table: name becomes the test's name, and command and args_text are only
// compared when refusal is empty.
struct DecodeCase {
    const char* name;
    std::string text;
    // Empty: the message decodes; otherwise a part of the refusal text.
    std::string refusal;
    std::string command = {};
    std::string args_text = {};
};

class Decode : public testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, DecodesOrRefusesClearly) {
    const auto& c = GetParam();
    auto message = decode_bridge_message(c.text, token);
    // A refusal is matched by substring only, but every refusal must also carry the shared
    // "message refused: " prefix.
    if (c.refusal.empty()) {
        ASSERT_TRUE(message.ok()) << message.error().message;
        EXPECT_EQ(message.value().command, c.command);
        EXPECT_EQ(message.value().args_text, c.args_text);
    } else {
        ASSERT_FALSE(message.ok());
        EXPECT_NE(message.error().message.find(c.refusal), std::string::npos) << message.error().message;
        EXPECT_TRUE(message.error().message.starts_with("message refused: ")) << message.error().message;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Decode,
    testing::Values(
        DecodeCase{"plain", head + R"("plugin:app|version"})", "", "plugin:app|version"},
        DecodeCase{"with_args", head + "\"c\"}\n{\"x\":[1,2]}", "", "c", R"({"x":[1,2]})"},
        // The arguments are read only once the command is let through.
        DecodeCase{"broken_args_wait", head + "\"c\"}\n{[", "", "c", "{["},
        // Odd bytes inside a well-formed text decode; the access check refuses the key later.
        DecodeCase{"escaped_nul", head + R"("a\u0000b"})", "", std::string("a\0b", 3)},
        DecodeCase{"unicode", head + R"("plugin:app|v\u00e9rsion"})", "", "plugin:app|v\xc3\xa9rsion"},
        DecodeCase{"empty_command", head + R"(""})", "", ""},
        DecodeCase{"escaped_quote_and_backslash", head + R"("a\"b\\"})", "", "a\"b\\"},
        DecodeCase{"longest_command", head + "\"" + std::string(max_bridge_command_size, 'c') + "\"}", "",
                   std::string(max_bridge_command_size, 'c')},
        // The token comes first: anything else is refused before a byte of it is parsed.
        DecodeCase{"empty_text", "", "did not come from"}, DecodeCase{"array", "[1,2]", "did not come from"},
        DecodeCase{"no_token", R"({"command":"c"})", "did not come from"},
        DecodeCase{"token_later", R"({"command":"c","token":"0123abcd"})", "did not come from"},
        DecodeCase{"wrong_token", R"({"token":"0123abce","command":"c"})", "did not come from"},
        DecodeCase{"token_prefix", R"({"token":"0123abc","command":"c"})", "did not come from"},
        DecodeCase{"token_not_text", R"({"token":123,"command":"c"})", "did not come from"},
        // After the command the envelope ends, and the arguments follow on the next line.
        DecodeCase{"token_replaced", head + R"("c","token":"x"})",
                   "the envelope does not end after the command"},
        DecodeCase{"truncated", head + R"("c")", "the envelope does not end after the command"},
        DecodeCase{"space_before_brace", head + R"("c" })", "the envelope does not end after the command"},
        DecodeCase{"trailing_garbage", head + R"("c"} x)", "the envelope does not end after the command"},
        DecodeCase{"unterminated_command", head + R"("c})", "not valid JSON"},
        DecodeCase{"bad_escape", head + R"("\q"})", "not valid JSON"},
        DecodeCase{"raw_bad_utf8", head + "\"\xff\xfe\"}", "not valid JSON"},
        DecodeCase{"raw_nul", head + "\"a" + '\0' + "\"}", "not valid JSON"},
        DecodeCase{"command_number", head + "42}", "not a string"},
        DecodeCase{"command_null", head + "null}", "not a string"},
        DecodeCase{"command_object", head + R"({"a":1}})", "not a string"},
        DecodeCase{"command_array", head + "[[],{},0]}", "not a string"},
        DecodeCase{"command_nested", head + nested(200) + "}", "not a string"},
        DecodeCase{"command_one_byte_too_long",
                   head + "\"" + std::string(max_bridge_command_size + 1, 'c') + "\"}",
                   "the command is longer than 1024 bytes"},
        // The limit counts the command as sent, escapes and all.
        DecodeCase{"escapes_past_the_limit", head + "\"" + repeated("\\u0063", 200) + "\"}",
                   "the command is longer than 1024 bytes"}),
    test_names::NameField{});

// 8 MiB messages: refused by size, or by their first bytes, never parsed.
TEST(Decode, RefusesOversizedAndForeignMessagesBeforeParsing) {
    // The argument string alone is max_bridge_message_size bytes, so the whole text is past the
    // limit. It carries a valid token, and the exact message shows the size refusal is the one
    // reported, with none of the text echoed.
    std::string oversized = head + "\"c\"}\n{\"a\":\"" + std::string(max_bridge_message_size, 'a') + "\"}";
    auto large = decode_bridge_message(oversized, token);
    ASSERT_FALSE(large.ok());
    EXPECT_EQ(large.error().message, "message refused: larger than 8388608 bytes");

    // Exactly max_bridge_message_size bytes is not over the limit, so this text reaches the token
    // check and is refused there as foreign.
    auto brackets = decode_bridge_message(std::string(max_bridge_message_size, '['), token);
    ASSERT_FALSE(brackets.ok());
    EXPECT_EQ(brackets.error().message, "message refused: it did not come from this page's command bridge");

    // Commands of 8 MiB, of every kind: refused at their first byte, or once the longest command's worth has
    // been looked at, and never quoted back.
    for (std::string fill : {"[],", "{},", "0,", "x"}) {
        // Fills the room left after the head, the opening and closing bytes and the final "}":
        // either one string of 'x' bytes, or an array of empty arrays, empty objects or zeros
        // closed by "0]". The exact expected text shows nothing of the command is quoted back.
        std::string command = fill == "x" ? "\"" : "[";
        command += repeated(fill, (max_bridge_message_size - head.size() - 3) / fill.size());
        command += fill == "x" ? "\"" : "0]";
        auto refused = decode_bridge_message(head + command + "}", token);
        ASSERT_FALSE(refused.ok()) << fill;
        EXPECT_EQ(refused.error().message, fill == "x"
                                               ? "message refused: the command is longer than 1024 bytes"
                                               : "message refused: the command is not a string");
    }

    // head plus "\"c\"}\n" (5 bytes) plus brackets is exactly max_bridge_message_size bytes, so
    // the envelope decodes. The brackets only meet parse_bridge_args, which refuses them with the
    // depth message.
    std::string deep = head + "\"c\"}\n" + std::string(max_bridge_message_size - head.size() - 5, '[');
    auto message = decode_bridge_message(deep, token);
    ASSERT_TRUE(message.ok()) << message.error().message;
    EXPECT_EQ(parse_bridge_args(message.value().args_text).error().message,
              "message refused: nested deeper than 128 levels");
}

// value defaults to JSON null and is only compared when refusal is empty; refusals are compared as
// whole texts.
struct ArgsCase {
    const char* name;
    std::string text;
    // Empty: the arguments parse to `value`; otherwise the refusal text.
    std::string refusal;
    nlohmann::json value = nullptr;
};

class Args : public testing::TestWithParam<ArgsCase> {};

TEST_P(Args, ParseToAnObjectOrAreRefused) {
    const auto& c = GetParam();
    auto args = parse_bridge_args(c.text);
    if (c.refusal.empty()) {
        ASSERT_TRUE(args.ok()) << args.error().message;
        EXPECT_EQ(args.value(), c.value);
    } else {
        ASSERT_FALSE(args.ok());
        EXPECT_EQ(args.error().message, c.refusal);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Args,
    testing::Values(ArgsCase{"absent", "", "", nlohmann::json::object()},
                    ArgsCase{"object", R"({"x":[1,{"y":null}]})", "", {{"x", {1, {{"y", nullptr}}}}}},
                    ArgsCase{"deepest_allowed", nested(128), "", nlohmann::json::parse(nested(128))},
                    ArgsCase{"one_level_too_deep", nested(129),
                             "message refused: nested deeper than 128 levels"},
                    ArgsCase{"array", "[1]", "message refused: the arguments are not a JSON object"},
                    ArgsCase{"null", "null", "message refused: the arguments are not a JSON object"},
                    ArgsCase{"text", R"("x")", "message refused: the arguments are not a JSON object"},
                    ArgsCase{"broken", "{[", "message refused: not valid JSON text"},
                    ArgsCase{"trailing_garbage", "{} {}", "message refused: not valid JSON text"},
                    ArgsCase{"lone_surrogate", R"({"a":"\ud800"})", "message refused: not valid JSON text"}),
    test_names::NameField{});

// Any JSON value comes back as {"ok":true,"value":...} and an Error as
// {"ok":false,"error":message}. The texts are parsed back, so key order and spacing don't matter.
TEST(BridgeAnswer, WrapsValuesAndErrors) {
    EXPECT_EQ(nlohmann::json::parse(encode_bridge_answer(nlohmann::json("0.2.0"))),
              (nlohmann::json{{"ok", true}, {"value", "0.2.0"}}));
    EXPECT_EQ(nlohmann::json::parse(encode_bridge_answer(nlohmann::json{{"code", 0}})),
              (nlohmann::json{{"ok", true}, {"value", {{"code", 0}}}}));
    EXPECT_EQ(nlohmann::json::parse(encode_bridge_answer(Error{"Command x not allowed by ACL"})),
              (nlohmann::json{{"ok", false}, {"error", "Command x not allowed by ACL"}}));
}

TEST(BridgeAnswer, ReplacesBytesThatAreNotUtf8) {
    // The 0xff byte is not valid UTF-8, so it comes back as the three bytes of U+FFFD, the
    // replacement character, and the JSON still parses.
    auto text = encode_bridge_answer(Error{"bad \xff byte"});
    auto answer = nlohmann::json::parse(text);
    EXPECT_EQ(answer["error"], "bad \xef\xbf\xbd byte");
}

// Runs the page-side script under node with a stand-in for WebKit's message handlers, and reports what the
// page saw, as JSON.
std::string run_in_node(const std::string& script) {
    // The directory is named after the process id, so test processes running side by side don't
    // share a script file.
    auto dir = std::filesystem::temp_directory_path() / ("bridge-script-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto file = dir / "page.js";
    std::ofstream(file) << script;
    std::string output;
    // stderr is merged into the output, so when node fails its message lands in the caller's
    // failed-parse assertion. If popen fails, the output stays empty.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(("node '" + file.string() + "' 2>&1").c_str(), "r"),
                                               pclose);
    if (pipe) {
        std::array<char, 4096> buffer{};
        size_t n = 0;
        while ((n = fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0) {
            output.append(buffer.data(), n);
        }
    }
    std::filesystem::remove_all(dir);
    return output;
}

// The stand-in handler decodes messages the way the host does: the envelope line, then the arguments. It
// stands for native code, so it keeps the built-ins it uses from before any page code runs.
constexpr const char* node_prelude = R"js(
const seen = { names: [], posted: [] };
const native = {
    parse: JSON.parse,
    stringify: JSON.stringify,
    resolve: Promise.resolve.bind(Promise),
    slice: Function.prototype.call.bind(String.prototype.slice),
    indexOf: Function.prototype.call.bind(String.prototype.indexOf),
};
const answer = (value) => native.resolve(native.stringify(value));
const handler = {
    postMessage(text) {
        seen.posted[seen.posted.length] = text;
        const newline = native.indexOf(text, '\n');
        const message = native.parse(native.slice(text, 0, newline));
        message.args = native.parse(native.slice(text, newline + 1));
        if (message.command === 'refuse') {
            return answer({ ok: false, error: 'Command refuse not allowed by ACL' });
        }
        if (message.command === 'garbled') {
            return native.resolve('not json');
        }
        return answer({ ok: true, value: { echoed: message.args } });
    },
};
globalThis.window = {
    webkit: {
        messageHandlers: new Proxy({}, {
            get(target, name) {
                seen.names[seen.names.length] = name;
                return handler;
            },
        }),
    },
};
)js";

// Each call is settled into {value} or {error, type}, so a rejection is recorded instead of
// stopping the script. A BigInt argument makes JSON.stringify throw and a bare function has no
// JSON form, so those calls must fail on the page. Assigning null to window.__bridge and still
// reading invoke checks that the property can't be replaced.
constexpr const char* node_page = R"js(
(async () => {
    const results = {};
    const settle = (promise) => promise.then((value) => ({ value }), (error) => ({ error, type: typeof error }));
    results.answer = await settle(window.__bridge.invoke('plugin:x|y', { n: 1 }));
    results.noArgs = await settle(window.__bridge.invoke('plugin:x|y'));
    results.refused = await settle(window.__bridge.invoke('refuse'));
    results.garbled = await settle(window.__bridge.invoke('garbled'));
    results.unsendable = await settle(window.__bridge.invoke('plugin:x|y', { big: 1n }));
    results.noJsonForm = await settle(window.__bridge.invoke('plugin:x|y', () => 1));
    window.__bridge = null;
    results.frozen = typeof window.__bridge.invoke;
    results.seen = seen;
    console.log(JSON.stringify(results));
})();
)js";

nlohmann::json envelope_of(const std::string& posted) {
    // The envelope is the first line of a posted text; with no newline, find gives npos and the
    // whole text is taken.
    return nlohmann::json::parse(posted.substr(0, posted.find('\n')));
}

TEST(BridgeScript, InjectsValuesJsonEscapedAndSettlesPromises) {
    // Everything that could break out of a string literal, or be mangled on the way in.
    const std::string handler_name = "h\"a'n`d${x}\\l\ne\r\u2028\u2029</script>\x01";
    const std::string weird_token = "t\"o\\k\ne\u2028n'";
    // Prelude, bridge script and page run in one node global scope: the prelude's seen and window
    // exist before bridge_script installs window.__bridge.
    auto output = run_in_node(node_prelude + bridge_script(handler_name, weird_token) + node_page);
    // Parsing without exceptions lets non-JSON output, such as a node error, be printed whole.
    auto results = nlohmann::json::parse(output, nullptr, false);
    ASSERT_FALSE(results.is_discarded()) << output;

    ASSERT_FALSE(results["seen"]["names"].empty());
    EXPECT_EQ(results["seen"]["names"][0], handler_name);
    std::string first = results["seen"]["posted"][0].get<std::string>();
    // The first post must begin with the head the C++ side builds for this token and be accepted
    // by decode_bridge_message, so the script and the decoder agree.
    EXPECT_TRUE(first.starts_with(bridge_message_head(weird_token))) << first;
    EXPECT_EQ(envelope_of(first)["token"], weird_token);
    EXPECT_EQ(envelope_of(first)["command"], "plugin:x|y");
    auto decoded = decode_bridge_message(first, weird_token);
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    EXPECT_EQ(parse_bridge_args(decoded.value().args_text).value(), (nlohmann::json{{"n", 1}}));

    EXPECT_EQ(results["answer"]["value"], (nlohmann::json{{"echoed", {{"n", 1}}}}));
    // A call without arguments sends an empty object. The refused, garbled and both unsendable
    // calls all reject with strings.
    EXPECT_EQ(results["noArgs"]["value"], (nlohmann::json{{"echoed", nlohmann::json::object()}}));
    EXPECT_EQ(results["refused"]["error"], "Command refuse not allowed by ACL");
    EXPECT_EQ(results["refused"]["type"], "string");
    EXPECT_EQ(results["garbled"]["type"], "string");
    EXPECT_EQ(results["unsendable"]["type"], "string");
    EXPECT_EQ(results["noJsonForm"]["type"], "string");
    // Four posts: answer, noArgs, refused and garbled. The BigInt and function calls fail before
    // anything is posted.
    EXPECT_EQ(results["seen"]["posted"].size(), 4u) << "an unsendable call must not reach the handler";
    EXPECT_EQ(results["frozen"], "function");
}

// Page code that runs after the bridge script replaces or hooks everything the script might consult on a
// call, and records every value that passes through its hooks. None of them may see the token, and the calls
// must still go through.
constexpr const char* hostile_page = R"js(
const secret = 'secret-token-0123';
const caught = [];
const keys = Object.keys;
function watch(value) {
    if (typeof value === 'string') {
        if (value.includes(secret)) caught[caught.length] = value;
    } else if (value && typeof value === 'object') {
        for (const key of keys(value)) {
            const field = value[key];
            if (typeof field === 'string' && field.includes(secret)) caught[caught.length] = key + '=' + field;
        }
    }
}
const original = {
    stringify: JSON.stringify,
    parse: JSON.parse,
    then: Promise.prototype.then,
    apply: Reflect.apply,
    bind: Function.prototype.bind,
};
Object.defineProperty(Object.prototype, 'toJSON', {
    configurable: true,
    get() { watch(this); return undefined; },
});
Object.defineProperty(Object.prototype, 'token', {
    configurable: true,
    set(value) { watch(value); },
    get() { return undefined; },
});
JSON.stringify = function (...args) { args.forEach(watch); return original.apply(original.stringify, JSON, args); };
JSON.parse = function (...args) { args.forEach(watch); return original.apply(original.parse, JSON, args); };
Promise.prototype.then = function (...args) { watch(this); return original.apply(original.then, this, args); };
Function.prototype.apply = function (self, args) { watch(self); watch(args); return original.apply(this, self, args || []); };
Function.prototype.call = function (self, ...args) { watch(self); args.forEach(watch); return original.apply(this, self, args); };
Function.prototype.bind = function (...args) { args.forEach(watch); return original.apply(original.bind, this, args); };
Reflect.apply = function (target, self, args) { watch(self); watch(args); return original.apply(target, self, args); };
String.prototype.concat = function (...args) { args.forEach(watch); return ''; };
Array.prototype.push = function (...args) { args.forEach(watch); return 0; };
globalThis.Promise = function () { throw new Error('the page replaced Promise'); };
(async () => {
    const answer = await window.__bridge.invoke('plugin:x|y', { n: 2 });
    console.log(original.stringify({ caught, answer, posted: seen.posted.length }));
})();
)js";

TEST(BridgeScript, PageCodeCannotObserveTheToken) {
    // hostile_page runs after bridge_script and replaces JSON, Promise and its then,
    // Function.prototype apply, call and bind, Reflect.apply, concat and push. It also adds a
    // toJSON getter and a token setter on Object.prototype, and every string holding the token
    // that passes through is caught. The prelude's handler captured its built-ins first and
    // appends by index, so the hooks don't touch it. The call must still be answered, with nothing
    // caught.
    auto output = run_in_node(node_prelude + bridge_script("handler", "secret-token-0123") + hostile_page);
    auto results = nlohmann::json::parse(output, nullptr, false);
    ASSERT_FALSE(results.is_discarded()) << output;
    EXPECT_EQ(results["caught"], nlohmann::json::array());
    EXPECT_EQ(results["answer"], (nlohmann::json{{"echoed", {{"n", 2}}}}));
}

} // namespace
