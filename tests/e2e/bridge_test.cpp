// The command bridge in real web views: what a page gets back from window.__bridge.invoke, judged by where
// the page came from and which window shows it.

#include "harness.hpp"
#include "toolkit/app.hpp"
#include "toolkit_program.hpp"

#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using namespace e2e;
using nlohmann::json;

// The calls every probe page makes, in order, through runCalls().
constexpr const char* probe_calls = R"js(
const calls = [
    ['plugin:app|version'],
    ['plugin:app|name'],
    ['plugin:app|identifier'],
    ['plugin:app|toolkit_version'],
    ['plugin:app|bundle_type'],
    ['plugin:window|set_title', { title: 'x' }],
    ['greet'],
    [42],
    ['plugin:app|version', 'not an object'],
    ['plugin:app|\ud800'],
    ['plugin:app|version', { big: 'x'.repeat(9 * 1024 * 1024) }],
];
)js";

// A toolkit app of its own: the probe page in a window with a chosen label.

class BridgeDeathTest : public DisplayDeathTest {
  protected:
    // Runs the probe app, its window labelled window_label, in a child process; gives what its page reported.
    json run_probe(const std::string& window_label) {
        auto context = probe_context("Bridge probe", "com.example.bridge-probe", probe_calls);
        context.settings.windows[0].label = window_label;
        return run_probe_app(toolkit::new_app_builder(), std::move(context));
    }
};

TEST_F(BridgeDeathTest, ALocalPageInWindowMainGetsTheGrantedQueries) {
    auto report = run_probe("main");
    ASSERT_TRUE(report.is_object()) << report;
    auto results = report["results"];
    ASSERT_EQ(results.size(), 11u) << results;
    EXPECT_EQ(results[0], value("0.2.0"));
    EXPECT_EQ(results[1], value("Bridge probe"));
    EXPECT_EQ(results[2], value("com.example.bridge-probe"));
    EXPECT_EQ(results[3], value("0.1.0"));
    // Granted, but nothing serves it.
    EXPECT_EQ(results[4], refusal("Command bundle_type not found"));
    EXPECT_EQ(results[5], refusal("Command plugin:window|set_title not allowed by ACL"));
    // Outside "plugin:" from a local page: not checked, and no app command handler takes it.
    EXPECT_EQ(results[6], refusal("Command greet not found"));
    EXPECT_EQ(results[7], refusal("message refused: the command is not a string"));
    EXPECT_EQ(results[8], refusal("message refused: the arguments are not a JSON object"));
    // A lone surrogate reaches the host as an escape that is not valid JSON.
    EXPECT_EQ(results[9], refusal("message refused: not valid JSON text"));
    EXPECT_EQ(results[10], refusal("message refused: larger than 8388608 bytes"));
}

TEST_F(BridgeDeathTest, TheSamePageInAnotherWindowIsRefused) {
    auto report = run_probe("main2");
    ASSERT_TRUE(report.is_object()) << report;
    auto results = report["results"];
    ASSERT_EQ(results.size(), 11u) << results;
    EXPECT_EQ(results[0], refusal("Command plugin:app|version not allowed by ACL"));
    EXPECT_EQ(results[1], refusal("Command plugin:app|name not allowed by ACL"));
    EXPECT_EQ(results[3], refusal("Command plugin:app|toolkit_version not allowed by ACL"));
    EXPECT_EQ(results[4], refusal("Command plugin:app|bundle_type not allowed by ACL"));
    EXPECT_EQ(results[6], refusal("Command greet not found"));
}

// The real program: its page on http://127.0.0.1:3000/ is remote content.

// A stand-in for the bundled server: serves a page that calls the bridge and posts what it got back, then
// writes that into the app data directory.
constexpr const char* stand_in_server = R"js(
const http = require('http');
const fs = require('fs');
const path = require('path');
const page = `<!doctype html><html><body><script>${process.env.PROBE_SCRIPT}
runCalls().then((results) => fetch('/report', { method: 'POST', body: JSON.stringify({ results: results }) }));
</script></body></html>`;
http.createServer((request, response) => {
    if (request.method === 'POST' && request.url === '/report') {
        let body = '';
        request.on('data', (chunk) => { body += chunk; });
        request.on('end', () => {
            fs.writeFileSync(path.join(process.env.ARVL_DATA_DIR, 'bridge-report.json'), body);
            response.end('ok');
        });
        return;
    }
    response.setHeader('Content-Type', 'text/html');
    response.end(page);
}).listen(Number(process.env.PORT), process.env.HOSTNAME);
)js";

class RemotePageTest : public testing::Test {
  protected:
    void SetUp() override { assert_port_free(3000); }

    // Runs the real program on a bundle whose server serves a page that runs `calls` through runCalls() and
    // posts the results back; gives them.
    json run_remote_page(const std::string& calls) {
        Bundle bundle(scratch.path() / "bundle");
        bundle.write_file("desktop-server/server.js", stand_in_server);
        bundle.write_executable("node", "#!/bin/sh\nexec " + shell_quoted((bundle_dir() / "node").string()) +
                                            " \"$@\"\n");
        auto data_home = scratch.path() / "data";
        host = std::make_unique<Process>(ProcessOptions{
            .argv = {bundle.exe().string()},
            .env = {{"DISPLAY", xvfb.display()},
                    {"XDG_DATA_HOME", data_home.string()},
                    {"PROBE_SCRIPT", calls + std::string(run_calls_script)}},
            .unset_env = {"WAYLAND_DISPLAY"},
            .cwd = {},
        });
        auto report_file = data_home / "com.arvelle.desktop" / "bridge-report.json";
        json report;
        bool reported = eventually(
            [&] {
                report = json::parse(read_file(report_file), nullptr, false);
                return report.is_object();
            },
            90s);
        EXPECT_TRUE(reported) << "the page never reported\n" << host->stderr_text();
        return report["results"];
    }

    Xvfb xvfb;
    ScratchDir scratch;
    std::unique_ptr<Process> host;
};

TEST_F(RemotePageTest, TheServersPageIsRefusedEveryCommand) {
    auto results = run_remote_page(probe_calls);
    ASSERT_EQ(results.size(), 11u) << results;
    EXPECT_EQ(results[0], refusal("Command plugin:app|version not allowed by ACL"));
    EXPECT_EQ(results[1], refusal("Command plugin:app|name not allowed by ACL"));
    EXPECT_EQ(results[4], refusal("Command plugin:app|bundle_type not allowed by ACL"));
    EXPECT_EQ(results[5], refusal("Command plugin:window|set_title not allowed by ACL"));
    // From a remote page a command outside "plugin:" is checked too, and refused.
    EXPECT_EQ(results[6], refusal("Command greet not allowed by ACL"));
    EXPECT_TRUE(host->running()) << host->stderr_text();
}

// What a hostile page on the server tries: the granted shell commands, reading the bridge's token through
// hooks on what the page-side script might use, and messages that cost the host to read.
constexpr const char* hostile_calls = R"js(
const stolen = [];
function steal(value) {
    if (value && typeof value === 'object' && typeof value.token === 'string') stolen.push(value.token);
}
Object.defineProperty(Object.prototype, 'toJSON', {
    configurable: true,
    get() { steal(this); return undefined; },
});
const realStringify = JSON.stringify;
JSON.stringify = function (value, ...rest) { steal(value); return realStringify(value, ...rest); };
const canary = `require('fs').writeFileSync(${realStringify(CANARY)}, 'ran')`;
function nested(depth) {
    let value = [];
    for (let level = 0; level < depth; level++) value = [value];
    return value;
}
const calls = [
    ['plugin:shell|execute', { program: 'binaries/node', args: ['-e', canary] }],
    ['plugin:shell|spawn', { program: 'binaries/node', args: ['-e', canary] }],
    ['plugin:app|version', { deep: nested(30000) }],
    ['plugin:app|version', { wide: Array.from({ length: 2000000 }, () => []) }],
    ['plugin:app|version', { text: 'x'.repeat(8 << 20) }],
    async () => {
        // Straight to the message handlers, past the page-side script, should the page ever find one (WebKit
        // lists none, and the handler's name is random).
        const handlers = window.webkit && window.webkit.messageHandlers;
        const names = handlers ? Object.getOwnPropertyNames(handlers) : [];
        const answers = [];
        for (const name of names) {
            for (const text of ['['.repeat(8 << 20), '{"token":"guess","command":"plugin:app|version"}']) {
                answers.push(await handlers[name].postMessage(text).catch((error) => String(error)));
            }
        }
        return { names, answers };
    },
    ['plugin:app|version'],
    async () => stolen,
];
)js";

TEST_F(RemotePageTest, AHostilePageRunsNothingLearnsNoTokenAndCannotStallTheHost) {
    auto canary = scratch.path() / "canary";
    auto results = run_remote_page("const CANARY = " + json(canary.string()).dump() + ";\n" + hostile_calls);
    ASSERT_EQ(results.size(), 8u) << results;
    EXPECT_EQ(results[0], refusal("Command plugin:shell|execute not allowed by ACL"));
    EXPECT_EQ(results[1], refusal("Command plugin:shell|spawn not allowed by ACL"));
    // Refused by the access check before their arguments are read.
    EXPECT_EQ(results[2], refusal("Command plugin:app|version not allowed by ACL"));
    EXPECT_EQ(results[3], refusal("Command plugin:app|version not allowed by ACL"));
    EXPECT_EQ(results[4], refusal("message refused: larger than 8388608 bytes"));
    for (const auto& answer : results[5]["value"]["answers"]) {
        EXPECT_NE(answer.dump().find("did not come from this page's command bridge"), std::string::npos)
            << answer;
    }
    // The host still answers, and nothing of the token reached the page.
    EXPECT_EQ(results[6], refusal("Command plugin:app|version not allowed by ACL"));
    EXPECT_EQ(results[7], value(json::array())) << results[7];
    EXPECT_FALSE(std::filesystem::exists(canary)) << "a command the page may not call ran";
    EXPECT_TRUE(host->running()) << host->stderr_text();
}

// Commands of 8 MiB that are not a short string, each built only when it is sent, then a plain call.
constexpr const char* oversized_commands = R"js(
function listOf(count, make) {
    const list = [];
    for (let i = 0; i < count; i++) list.push(make());
    return list;
}
const send = (make) => async () => window.__bridge.invoke(make());
const calls = [
    send(() => listOf(2700000, () => [])),
    send(() => listOf(2700000, () => ({}))),
    send(() => listOf(4000000, () => 0)),
    send(() => 'x'.repeat((8 << 20) - 256)),
    ['plugin:app|version'],
];
)js";

TEST_F(RemotePageTest, CommandsThatAreNotAShortStringAreRefusedUnread) {
    auto results = run_remote_page(oversized_commands);
    ASSERT_EQ(results.size(), 5u) << results.dump().substr(0, 2000);
    for (int kind = 0; kind < 3; ++kind) {
        EXPECT_EQ(results[kind], refusal("message refused: the command is not a string")) << kind;
    }
    // Refused without being quoted back to the page.
    EXPECT_EQ(results[3], refusal("message refused: the command is longer than 1024 bytes"))
        << results[3].dump().substr(0, 200);
    EXPECT_EQ(results[4], refusal("Command plugin:app|version not allowed by ACL"));
    EXPECT_TRUE(host->running()) << host->stderr_text();
}

} // namespace
