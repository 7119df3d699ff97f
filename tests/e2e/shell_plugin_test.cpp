// The "shell" plug-in seen from a local page in a real window: sidecars run for the page only when listed in
// the external-program list, and at the app's exit only the children the page started are ended.

#include "harness.hpp"
#include "toolkit/app.hpp"
#include "toolkit/fatal.hpp"
#include "toolkit/process/shell_plugin.hpp"
#include "toolkit_program.hpp"

#include <cstdio>
#include <fstream>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using namespace e2e;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* page_calls = R"js(
const calls = [
    ['plugin:shell|execute', { program: 'binaries/node', args: ['two words', 'quote"d', '$HOME'] }],
    ['plugin:shell|execute', { program: 'binaries/node.exe', args: ['env'], env: { SHELL_TEST: 'on top' } }],
    ['plugin:shell|execute', { program: 'binaries/node', args: ['cwd'], cwd: '/' }],
    ['plugin:shell|execute', { program: 'binaries/other' }],
    ['plugin:shell|execute', { program: 'node' }],
    ['plugin:shell|execute', { program: 7 }],
    ['plugin:shell|execute', { program: 'binaries/node', args: 'not a list' }],
    ['plugin:shell|spawn', { program: 'binaries/node', args: ['page-child'] }],
    ['plugin:shell|kill', { pid: 1 }],
];
)js";

// The sidecar: prints its arguments, or one variable, or its directory, or sleeps a while; as "page-child" or
// "server" it leaves its pid in a file and waits to be ended.
constexpr const char* stand_in_node = R"(#!/bin/sh
case "$1" in
env) printf '%s' "$SHELL_TEST" ;;
cwd) pwd -P ;;
sleep) sleep "$2"; echo slept ;;
page-child|server) echo $$ > "$(dirname "$0")/$1.pid"; exec sleep 300 ;;
*) printf '%s|' "$@"; echo err >&2; exit 3 ;;
esac
)";

bool process_gone(pid_t pid) {
    std::string state = read_file("/proc/" + std::to_string(pid) + "/stat");
    auto after_name = state.rfind(')');
    return after_name == std::string::npos || state.substr(after_name + 2, 1) == "Z";
}

class ShellPluginDeathTest : public DisplayDeathTest {
  protected:
    void SetUp() override {
        DisplayDeathTest::SetUp();
        std::ofstream(sidecar_dir() / "node") << stand_in_node;
        fs::permissions(sidecar_dir() / "node", fs::perms::owner_all);
    }

    fs::path sidecar_dir() const { return scratch.path(); }

    // Runs the probe app in a child process: the hook starts a "server" the way the host does, the page makes
    // its calls and reports them, and the app exits.
    json run_probe(const std::string& calls = page_calls) {
        auto dir = sidecar_dir();
        auto exe = [dir]() -> toolkit::Result<fs::path> { return dir / "arvelle"; };
        auto builder = toolkit::new_app_builder();
        toolkit::add_plugin(builder, toolkit::create_process_plugin(exe));
        toolkit::set_setup_hook(builder, [](toolkit::App& app) -> toolkit::Result<void> {
            auto* facility = app.state().try_get<toolkit::ProcessFacility>();
            auto command = toolkit::expect_value(facility->new_sidecar_command("node"));
            command.add_arg("server");
            auto spawned = toolkit::spawn_command(std::move(command));
            if (!spawned.ok()) {
                return spawned.error();
            }
            toolkit::manage_value(app, std::move(spawned.value().child));
            return {};
        });
        auto context = probe_context("Shell probe", "com.example.shell-probe", calls);
        context.settings.bundle.external_binaries = {"binaries/node"};
        return run_probe_app(std::move(builder), std::move(context));
    }
};

TEST_F(ShellPluginDeathTest, RunsListedSidecarsForAPageAndEndsOnlyItsChildrenAtExit) {
    auto report = run_probe();
    ASSERT_TRUE(report.is_object()) << report;
    auto results = report["results"];
    ASSERT_EQ(results.size(), 9u) << results;
    EXPECT_EQ(
        results[0],
        value(json{
            {"code", 3}, {"signal", nullptr}, {"stdout", "two words|quote\"d|$HOME|"}, {"stderr", "err\n"}}));
    EXPECT_EQ(results[1]["value"]["stdout"], "on top") << results[1];
    EXPECT_EQ(results[2]["value"]["stdout"], "/\n") << results[2];
    const std::string not_listed =
        "sidecar is not configured in the external-program list (bundle.external_binaries): ";
    EXPECT_EQ(results[3], refusal(not_listed + "binaries/other"));
    EXPECT_EQ(results[4], refusal(not_listed + "node"));
    EXPECT_EQ(results[5], refusal("invalid args: \"program\" must be a string"));
    EXPECT_EQ(results[6], refusal("invalid args: \"args\" must be a list of strings"));
    ASSERT_TRUE(results[7]["value"]["pid"].is_number_integer()) << results[7];
    EXPECT_EQ(results[8], refusal("Command plugin:shell|kill not allowed by ACL"));

    // The page's child was ended at exit; the one the hook started goes on.
    auto page_child = static_cast<pid_t>(results[7]["value"]["pid"].get<int>());
    EXPECT_TRUE(eventually([&] { return process_gone(page_child); }, 10s));
    ASSERT_TRUE(eventually([&] { return !read_file(sidecar_dir() / "server.pid").empty(); }, 10s));
    EXPECT_FALSE(process_gone(std::stoi(read_file(sidecar_dir() / "server.pid"))));
}

// A program that takes a while runs off the loop: the window and the page's other calls go on meanwhile.
constexpr const char* overlapping_calls = R"js(
const calls = [async () => {
    const order = [];
    const sleeping = window.__bridge.invoke('plugin:shell|execute', { program: 'binaries/node', args: ['sleep', '3'] })
        .then((answer) => { order.push('execute'); return answer; });
    const start = performance.now();
    const version = await window.__bridge.invoke('plugin:app|version');
    order.push('version');
    const waited_ms = performance.now() - start;
    return { order, version, waited_ms, executed: await sleeping };
}];
)js";

TEST_F(ShellPluginDeathTest, AProgramThatTakesAWhileHoldsUpNoOtherCall) {
    auto report = run_probe(overlapping_calls);
    ASSERT_TRUE(report.is_object()) << report;
    auto result = report["results"][0]["value"];
    EXPECT_EQ(result["order"], json::array({"version", "execute"})) << result;
    EXPECT_EQ(result["version"], "0.2.0");
    EXPECT_EQ(result["executed"]["stdout"], "slept\n") << result;
    std::printf("second call answered after %.0f ms\n", result["waited_ms"].get<double>());
}

// The page that asked goes before the answer comes: the answer goes nowhere, and the host goes on.
constexpr const char* leaving_calls = R"js(
const calls = [async () => {
    if (location.search !== '?again') {
        window.__bridge.invoke('plugin:shell|execute', { program: 'binaries/node', args: ['sleep', '1'] });
        location.replace('/index.html?again');
        return new Promise(() => {});
    }
    await new Promise((resolve) => setTimeout(resolve, 2500));
    return window.__bridge.invoke('plugin:app|version');
}];
)js";

TEST_F(ShellPluginDeathTest, AnAnswerForAPageThatHasGoneIsDroppedSafely) {
    auto report = run_probe(leaving_calls);
    ASSERT_TRUE(report.is_object()) << report;
    EXPECT_EQ(report["results"], json::array({value("0.2.0")}));
}

} // namespace
