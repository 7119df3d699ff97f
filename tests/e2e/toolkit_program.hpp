#pragma once

// What the end-to-end cases that run a small toolkit program of their own share: a probe page that reports
// what its calls got back, the plug-in that takes that report, the program's entry, and a fixture that gives
// each case its own display and data directory.

#include "harness.hpp"
#include "toolkit/app.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace e2e {

// Writes what the page reports to a file and ends the app.
class ProbePlugin final : public toolkit::Plugin {
  public:
    explicit ProbePlugin(std::filesystem::path report) : m_report(std::move(report)) {}
    std::string_view name() const override { return "probe"; }
    bool handle_command(toolkit::App& app, std::string_view command, const nlohmann::json& args,
                        toolkit::CommandReply& reply) override;

  private:
    std::filesystem::path m_report;
};

// Page script defining runCalls(): it invokes each [command, args] of the page's `calls` array in order, or
// awaits an entry that is an async function (for calls that must overlap, say), and resolves to one {value}
// or {error, type: typeof error} per entry.
extern const std::string_view run_calls_script;

// An app named `name` with one window on "/index.html": a page that makes the calls `calls` (a script
// defining the `calls` array) through runCalls() and reports their results through 'plugin:probe|report'. It
// carries the app's own permission tables with one more grant that lets any window report back.
toolkit::AppContext probe_context(const std::string& name, const std::string& identifier, std::string calls);

// What a program's entry does: build and run, the app gone before the process ends with the loop's code; a
// fatal error's message on stderr and exit code 101.
[[noreturn]] void run_to_exit(toolkit::AppBuilder builder, toolkit::AppContext context);

// One call's answer as the probe page reports it.
inline nlohmann::json value(const nlohmann::json& answer) {
    return nlohmann::json{{"value", answer}};
}
// One call's refusal as the probe page reports it: the bridge rejects with a plain string.
inline nlohmann::json refusal(const std::string& text) {
    return nlohmann::json{{"error", text}, {"type", "string"}};
}

// A private display and a scratch directory that is also the data directory, for cases that run the app in a
// death-test child.
class DisplayDeathTest : public testing::Test {
  protected:
    void SetUp() override;
    // Runs the app, with the probe plug-in added, in a death-test child that must end with code 0 (the probe
    // quits it); gives what its page reported. A page that never reports ends the child after 90 s.
    nlohmann::json run_probe_app(toolkit::AppBuilder builder, toolkit::AppContext context);

    Xvfb xvfb;
    ScratchDir scratch;
};

} // namespace e2e
