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

constexpr const char* token = "0123abcd";

std::string nested(int depth) {
    std::string args;
    for (int i = 0; i < depth; ++i) {
        args += "{\"a\":";
    }
    args += "1";
    for (int i = 0; i < depth; ++i) {
        args += "}";
    }
    return R"({"token":"0123abcd","command":"c","args":)" + args + "}";
}

struct DecodeCase {
    const char* name;
    std::string text;
    // Empty: the message decodes; otherwise a part of the refusal text.
    std::string refusal;
    std::string command = {};
};

class Decode : public testing::TestWithParam<DecodeCase> {};

void expect_decoded_or_refused(const DecodeCase& c) {
    auto message = decode_bridge_message(c.text, token);
    if (c.refusal.empty()) {
        ASSERT_TRUE(message.ok()) << message.error().message;
        EXPECT_EQ(message.value().command, c.command);
    } else {
        ASSERT_FALSE(message.ok());
        EXPECT_NE(message.error().message.find(c.refusal), std::string::npos) << message.error().message;
        EXPECT_TRUE(message.error().message.starts_with("message refused: ")) << message.error().message;
    }
}

TEST_P(Decode, DecodesOrRefusesClearly) {
    expect_decoded_or_refused(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Decode,
    testing::Values(
        DecodeCase{"plain", R"({"token":"0123abcd","command":"plugin:app|version"})", "",
                   "plugin:app|version"},
        DecodeCase{"with_args", R"({"token":"0123abcd","command":"c","args":{"x":[1,2]}})", "", "c"},
        // Odd bytes inside a well-formed text decode; the access check refuses the key later.
        DecodeCase{"escaped_nul", R"({"token":"0123abcd","command":"a\u0000b"})", "", std::string("a\0b", 3)},
        DecodeCase{"unicode", R"({"token":"0123abcd","command":"plugin:app|v\u00e9rsion"})", "",
                   "plugin:app|v\xc3\xa9rsion"},
        DecodeCase{"empty_command", R"({"token":"0123abcd","command":""})", "", ""},
        DecodeCase{"deep_but_allowed", nested(100), "", "c"}, DecodeCase{"empty_text", "", "not valid JSON"},
        DecodeCase{"truncated", R"({"token":"0123abcd","command":"c")", "not valid JSON"},
        DecodeCase{"trailing_garbage", R"({"token":"0123abcd","command":"c"} x)", "not valid JSON"},
        DecodeCase{"raw_bad_utf8", "{\"token\":\"0123abcd\",\"command\":\"\xff\xfe\"}", "not valid JSON"},
        DecodeCase{"raw_nul", std::string(R"({"token":"0123abcd","command":"a)") + '\0' + "\"}",
                   "not valid JSON"},
        DecodeCase{"array", R"([1,2])", "not a JSON object"},
        DecodeCase{"string", R"("plugin:app|version")", "not a JSON object"},
        DecodeCase{"no_token", R"({"command":"c"})", "did not come from"},
        DecodeCase{"wrong_token", R"({"token":"0123abce","command":"c"})", "did not come from"},
        DecodeCase{"token_not_text", R"({"token":123,"command":"c"})", "did not come from"},
        DecodeCase{"no_command", R"({"token":"0123abcd"})", "no command"},
        DecodeCase{"command_number", R"({"token":"0123abcd","command":42})", "not a string"},
        DecodeCase{"command_null", R"({"token":"0123abcd","command":null})", "not a string"},
        DecodeCase{"command_object", R"({"token":"0123abcd","command":{"a":1}})", "not a string"},
        DecodeCase{"args_array", R"({"token":"0123abcd","command":"c","args":[1]})", "arguments are not"},
        DecodeCase{"args_null", R"({"token":"0123abcd","command":"c","args":null})", "arguments are not"},
        DecodeCase{"too_deep", nested(200), "nested deeper"}),
    test_names::NameField{});

// Built here, not in the table above: every case's process builds the whole table when it starts.
TEST(Decode, RefusesATextLargerThanTheLimit) {
    expect_decoded_or_refused(
        {"too_large",
         R"({"token":"0123abcd","command":")" + std::string(max_bridge_message_size, 'a') + "\"}",
         "larger than"});
}

TEST(BridgeAnswer, WrapsValuesAndErrors) {
    EXPECT_EQ(nlohmann::json::parse(encode_bridge_answer(nlohmann::json("0.2.0"))),
              (nlohmann::json{{"ok", true}, {"value", "0.2.0"}}));
    EXPECT_EQ(nlohmann::json::parse(encode_bridge_answer(nlohmann::json{{"code", 0}})),
              (nlohmann::json{{"ok", true}, {"value", {{"code", 0}}}}));
    EXPECT_EQ(nlohmann::json::parse(encode_bridge_answer(Error{"Command x not allowed by ACL"})),
              (nlohmann::json{{"ok", false}, {"error", "Command x not allowed by ACL"}}));
}

TEST(BridgeAnswer, ReplacesBytesThatAreNotUtf8) {
    auto text = encode_bridge_answer(Error{"bad \xff byte"});
    auto answer = nlohmann::json::parse(text);
    EXPECT_EQ(answer["error"], "bad \xef\xbf\xbd byte");
}

// Runs the page-side script under node with a stand-in for WebKit's message handlers, and reports what the
// page saw, as JSON.
std::string run_in_node(const std::string& script) {
    auto dir = std::filesystem::temp_directory_path() / ("bridge-script-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto file = dir / "page.js";
    std::ofstream(file) << script;
    std::string output;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(("node " + file.string() + " 2>&1").c_str(), "r"),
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

constexpr const char* node_prelude = R"js(
const seen = { names: [], posted: [] };
const handler = {
    postMessage(text) {
        seen.posted.push(text);
        const message = JSON.parse(text);
        if (message.command === 'refuse') {
            return Promise.resolve(JSON.stringify({ ok: false, error: 'Command refuse not allowed by ACL' }));
        }
        if (message.command === 'garbled') {
            return Promise.resolve('not json');
        }
        return Promise.resolve(JSON.stringify({ ok: true, value: { echoed: message.args } }));
    },
};
globalThis.window = {
    webkit: { messageHandlers: new Proxy({}, { get(target, name) { seen.names.push(name); return handler; } }) },
};
)js";

constexpr const char* node_page = R"js(
(async () => {
    const results = {};
    const settle = (promise) => promise.then((value) => ({ value }), (error) => ({ error, type: typeof error }));
    results.answer = await settle(window.__bridge.invoke('plugin:x|y', { n: 1 }));
    results.noArgs = await settle(window.__bridge.invoke('plugin:x|y'));
    results.refused = await settle(window.__bridge.invoke('refuse'));
    results.garbled = await settle(window.__bridge.invoke('garbled'));
    results.unsendable = await settle(window.__bridge.invoke('plugin:x|y', { big: 1n }));
    window.__bridge = null;
    results.frozen = typeof window.__bridge.invoke;
    results.seen = seen;
    console.log(JSON.stringify(results));
})();
)js";

TEST(BridgeScript, InjectsValuesJsonEscapedAndSettlesPromises) {
    // Everything that could break out of a string literal, or be mangled on the way in.
    const std::string handler_name = "h\"a'n`d${x}\\l\ne\r\u2028\u2029</script>\x01";
    const std::string weird_token = "t\"o\\k\ne\u2028n'";
    auto output = run_in_node(node_prelude + bridge_script(handler_name, weird_token) + node_page);
    if (output.find("not found") != std::string::npos && output.find("node") != std::string::npos) {
        GTEST_SKIP() << "node is not available";
    }
    auto results = nlohmann::json::parse(output, nullptr, false);
    ASSERT_FALSE(results.is_discarded()) << output;

    ASSERT_FALSE(results["seen"]["names"].empty());
    EXPECT_EQ(results["seen"]["names"][0], handler_name);
    auto first = nlohmann::json::parse(results["seen"]["posted"][0].get<std::string>());
    EXPECT_EQ(first["token"], weird_token);
    EXPECT_EQ(first["command"], "plugin:x|y");

    EXPECT_EQ(results["answer"]["value"], (nlohmann::json{{"echoed", {{"n", 1}}}}));
    EXPECT_EQ(results["noArgs"]["value"], (nlohmann::json{{"echoed", nlohmann::json::object()}}));
    EXPECT_EQ(results["refused"]["error"], "Command refuse not allowed by ACL");
    EXPECT_EQ(results["refused"]["type"], "string");
    EXPECT_EQ(results["garbled"]["type"], "string");
    EXPECT_EQ(results["unsendable"]["type"], "string");
    EXPECT_EQ(results["seen"]["posted"].size(), 4u) << "an unsendable call must not reach the handler";
    EXPECT_EQ(results["frozen"], "function");
}

} // namespace
