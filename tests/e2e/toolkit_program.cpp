/*
 * Builds the small program that the end-to-end cases run. probe_context makes an app whose one
 * page is served by PageAssets: the case's calls script, then runCalls, then a report through
 * 'plugin:probe|report'. ProbePlugin writes that report to a file and quits the app with 0, and
 * run_to_exit turns the run into the process's exit code. run_probe_app runs all of this in a
 * death-test child, then parses the file in the parent. The report file is the only channel from
 * child to parent, so the parent reads it only after the child has exited.
 */
#include "toolkit_program.hpp"

#include "context/permission_tables.hpp"
#include "toolkit/fatal.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <unistd.h>
#include <vector>

namespace e2e {

// Each entry is awaited before the next starts, so results keep the order of `calls`. An entry
// that throws or rejects is recorded as {error, type}, and the loop goes on to the next one.
const std::string_view run_calls_script = R"js(
async function runCalls() {
    const results = [];
    for (const call of calls) {
        try {
            const value = typeof call === 'function' ? await call() : await window.__bridge.invoke(...call);
            results.push({ value: value });
        } catch (error) {
            results.push({ error: error, type: typeof error });
        }
    }
    return results;
}
)js";

namespace {

class PageAssets final : public toolkit::AssetProvider {
  public:
    explicit PageAssets(std::string calls) : m_calls(std::move(calls)) {}
    void asset_setup(toolkit::App&) override {}
    // Every key except "/index.html" misses. The page text is put together on each request. The
    // case's script comes first so that `calls` exists when runCalls reads it, and the report is
    // sent only once every call has settled.
    std::optional<std::vector<uint8_t>> asset_get(std::string_view key) const override {
        if (key != "/index.html") {
            return std::nullopt;
        }
        std::string page = "<!doctype html><html><body><script>" + m_calls + std::string(run_calls_script) +
                           "runCalls().then((results) => window.__bridge.invoke('plugin:probe|report', "
                           "{ results: results }));</script></body></html>";
        return std::vector<uint8_t>(page.begin(), page.end());
    }
    std::vector<toolkit::AssetEntry> asset_iter() const override { return {}; }
    std::vector<toolkit::CspHash> asset_csp_hashes(std::string_view) const override { return {}; }

  private:
    std::string m_calls;
};

} // namespace

// Any command other than "report" gets false, so this plug-in neither answers nor quits for it.
bool ProbePlugin::handle_command(toolkit::App& app, std::string_view command, const nlohmann::json& args,
                                 toolkit::CommandReply& reply) {
    if (command != "report") {
        return false;
    }
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before quit. The parent therefore finds the whole report once the child has exited.
    std::ofstream(m_report) << args.dump();
    // Code 0 reaches run_to_exit through run(), and run_probe_app's EXPECT_EXIT requires exactly
    // 0.
    app.quit(0);
    reply.send(nlohmann::json(nullptr));
    return true;
}

toolkit::AppContext probe_context(const std::string& name, const std::string& identifier, std::string calls) {
    toolkit::AppContext context;
    context.settings.product_name = name;
    context.settings.app_identifier = identifier;
    context.settings.app_version = "0.2.0";
    toolkit::WindowSpec window;
    window.title = name;
    window.url.target = std::string("/index.html");
    context.settings.windows.push_back(window);
    context.package_info.name = name;
    context.package_info.version = toolkit::Version{0, 2, 0, "", ""};
    context.assets = std::make_unique<PageAssets>(std::move(calls));
    // The app's own permission tables decide every other command, as in the real program. The one
    // added row grants 'plugin:probe|report' to windows matching the glob "*", so any window can
    // report.
    context.authority = arvelle::build_permission_authority();
    toolkit::ResolvedCommand report;
    report.window_patterns.push_back(toolkit::expect_value(toolkit::compile_glob("*")));
    std::vector<toolkit::ResolvedCommand> rows;
    rows.push_back(std::move(report));
    (void)toolkit::insert_allowed_command(context.authority.allowed_commands, "plugin:probe|report",
                                          std::move(rows));
    return context;
}

void run_to_exit(toolkit::AppBuilder builder, toolkit::AppContext context) {
    try {
        auto app = toolkit::build_app(std::move(builder), std::move(context));
        if (!app.ok()) {
            std::fprintf(stderr, "%s\n", app.error().message.c_str());
            std::exit(2);
        }
        int code = app.value()->run();
        // std::exit does not run destructors of locals, so the app is destroyed here and its
        // teardown finishes before the process ends.
        app.value().reset();
        std::exit(code);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        std::exit(toolkit::fatal_exit_code);
    }
}

// These variables are set in the test process before EXPECT_EXIT, so the death-test child inherits
// them. Clearing WAYLAND_DISPLAY leaves only the private X display on offer, and app data goes
// into the case's scratch directory.
void DisplayDeathTest::SetUp() {
    ::setenv("DISPLAY", xvfb.display().c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("XDG_DATA_HOME", scratch.path().c_str(), 1);
}

nlohmann::json DisplayDeathTest::run_probe_app(toolkit::AppBuilder builder, toolkit::AppContext context) {
    auto report = scratch.path() / "report.json";
    // The probe plug-in is added after whatever plug-ins the case put on the builder.
    toolkit::add_plugin(builder, std::make_unique<ProbePlugin>(report));
    EXPECT_EXIT(
        {
            ::alarm(90);
            run_to_exit(std::move(builder), std::move(context));
        },
        testing::ExitedWithCode(0), "");
    // Parsing has exceptions turned off. A missing or partial report gives a discarded value
    // instead of throwing, and the callers' is_object checks catch that.
    return nlohmann::json::parse(read_file(report), nullptr, false);
}

} // namespace e2e
