#include "toolkit/fatal.hpp"
#include "toolkit/native/gtk_native.hpp"
#include "toolkit/path_resolver.hpp"

#include <cstdio>
#include <cstdlib>

namespace toolkit {

namespace {

// The set-up step at the loop's first event: windows, then the asset store, then the hook, once.
void run_setup_step(App& app, SetupHook hook) {
    for (const auto& spec : app.context().settings.windows) {
        if (!spec.create) {
            continue;
        }
        if (auto created = create_window(app, spec); !created.ok()) {
            raise_fatal("Failed to setup app: " + created.error().message);
        }
    }
    // The hook may block the loop for long (the server launcher waits up to 30 s), so the windows go on
    // screen first: under X11 their map requests would sit in Xlib's buffer until the loop ran again, and a
    // round trip has the server act on them now. Under Wayland a surface appears only once GTK commits a
    // buffer, on a frame of the running loop; there is no equivalent without running it.
    gdk_display_sync(gdk_display_get_default());
    if (app.context().assets) {
        app.context().assets->asset_setup(app);
    }
    if (auto result = hook(app); !result.ok()) {
        raise_fatal("Failed to setup app: error encountered during setup hook: " + result.error().message);
    }
}

struct SetupCall {
    App* app;
    SetupHook hook;
};

gboolean on_first_event(gpointer data) noexcept {
    auto* call = static_cast<SetupCall*>(data);
    // The hook is taken out before it runs, so it can be called only this once.
    SetupHook hook = std::move(call->hook);
    try {
        run_setup_step(*call->app, std::move(hook));
    } catch (...) {
        call->app->native().fatal = std::current_exception();
        g_main_loop_quit(call->app->native().loop.get());
    }
    return G_SOURCE_REMOVE;
}

} // namespace

App::Native::~Native() {
    for (auto& window : windows) {
        if (window.window) {
            g_signal_handler_disconnect(window.window, window.destroy_handler);
            gtk_widget_destroy(window.window);
        }
    }
}

App::App(AppBuilder builder, AppContext context)
    : m_context(std::move(context)), m_plugins(std::move(builder.plugins)),
      m_setup_hook(std::move(builder.setup_hook)), m_native(std::make_unique<Native>()) {
    m_native->loop.reset(g_main_loop_new(nullptr, FALSE));
}

App::~App() = default;

Result<std::unique_ptr<App>> build_app(AppBuilder builder, AppContext context) {
    if (!gtk_init_check(nullptr, nullptr)) {
        return Error{"failed to initialise the windowing system: no display could be opened"};
    }
    std::unique_ptr<App> app(new App(std::move(builder), std::move(context)));
    manage_value(*app, PathResolver(app->context().settings.app_identifier));
    for (const auto& plugin : app->m_plugins) {
        plugin->initialize(*app);
    }
    return app;
}

int App::run() {
    if (!m_setup_hook) {
        m_setup_hook = [](App&) { return Result<void>(); };
    }
    g_idle_add_full(G_PRIORITY_DEFAULT, on_first_event, new SetupCall{this, std::move(m_setup_hook)},
                    [](gpointer data) { delete static_cast<SetupCall*>(data); });
    g_main_loop_run(m_native->loop.get());
    if (m_native->fatal) {
        std::rethrow_exception(m_native->fatal);
    }
    for (const auto& plugin : m_plugins) {
        plugin->on_exit(*this);
    }
    return m_native->exit_code;
}

void App::quit(int exit_code) {
    m_native->exit_code = exit_code;
    g_main_loop_quit(m_native->loop.get());
}

Result<void> run_app(AppBuilder builder, AppContext context) {
    auto app = build_app(std::move(builder), std::move(context));
    if (!app.ok()) {
        return app.error();
    }
    int exit_code = app.value()->run();
    app.value().reset();
    std::fflush(nullptr);
    std::exit(exit_code);
}

} // namespace toolkit
