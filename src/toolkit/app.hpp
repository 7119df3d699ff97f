#pragma once

// The application model: a builder collects plug-ins and the set-up hook, run_app builds the app from it and
// an AppContext and runs the event loop on the calling thread.

#include "toolkit/bridge/command_reply.hpp"
#include "toolkit/context.hpp"
#include "toolkit/result.hpp"
#include "toolkit/state.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace toolkit {

class App;

// A plug-in: a name, state of its own, page commands it takes, and a say when the app exits.
class Plugin {
  public:
    virtual ~Plugin() = default;

    virtual std::string_view name() const = 0;
    // Called once while the app is built, before the event loop runs: the place to manage state.
    virtual void initialize(App& app) { (void)app; }
    // A page command that passed the access check. False: the plug-in does not take that command. Otherwise
    // it answers through `reply`, at once or later: a command that waits for something moves the reply out
    // and answers from wherever its wait ends, so that the event loop goes on meanwhile.
    virtual bool handle_command(App& app, std::string_view command, const nlohmann::json& args,
                                CommandReply& reply) {
        (void)app, (void)command, (void)args, (void)reply;
        return false;
    }
    // Called once after the event loop has ended, before the process exits.
    virtual void on_exit(App& app) { (void)app; }
};

using SetupHook = std::function<Result<void>(App&)>;

struct AppBuilder {
    std::vector<std::unique_ptr<Plugin>> plugins;
    SetupHook setup_hook;
};

// A builder with the toolkit's defaults: no plug-in and a set-up hook that does nothing.
AppBuilder new_app_builder();
void add_plugin(AppBuilder& builder, std::unique_ptr<Plugin> plugin);
// Holds one hook: the one held before is released.
void set_setup_hook(AppBuilder& builder, SetupHook hook);

// The built application. Lives on the thread that runs the event loop.
class App {
  public:
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    StateStore& state() { return m_state; }
    const AppContext& context() const { return m_context; }
    Plugin* plugin(std::string_view name) const;

    // Runs the event loop until the last window closes (or quit is asked) and returns its exit code.
    // A window that cannot be created or a failed set-up hook raises FatalError once the loop is left.
    int run();
    void quit(int exit_code);

    struct Native;
    Native& native() { return *m_native; }

  private:
    friend Result<std::unique_ptr<App>> build_app(AppBuilder builder, AppContext context);
    App(AppBuilder builder, AppContext context);

    AppContext m_context;
    std::vector<std::unique_ptr<Plugin>> m_plugins;
    SetupHook m_setup_hook;
    StateStore m_state;
    std::unique_ptr<Native> m_native;
};

template <class T> bool manage_value(App& app, T value) {
    return app.state().manage(std::move(value));
}

// Initialises the display, puts the path resolver into managed state and initialises each plug-in.
Result<std::unique_ptr<App>> build_app(AppBuilder builder, AppContext context);

// build_app, then run; the process ends with the loop's exit code. Returns only when the app cannot be built.
Result<void> run_app(AppBuilder builder, AppContext context);

} // namespace toolkit
