/*
 * Builds one top-level GTK window holding a WebKit view from a window record, and tracks it in the
 * app's native window list. create_window first checks the size and that the label is unused. It
 * then applies the window flags and icon, and creates the view on one web context that all windows
 * share, registering the app protocol on first use. Next it attaches the command bridge and
 * records the window together with its destroy handler. The first page load is queued on the loop
 * rather than started at once. When no recorded window is left alive, the app quits with code 0.
 */
#include "toolkit/app_protocol.hpp"
#include "toolkit/native/gtk_native.hpp"
#include "toolkit/native/webkit_hooks.hpp"

#include <algorithm>
#include <cmath>

namespace toolkit {

namespace {

// Rejects NaN, infinities, and values below 1 or above 65535 before they are cast to int for GTK.
bool positive_size(double value) {
    return std::isfinite(value) && value >= 1 && value <= 65535;
}

// A page inside the app becomes an app-protocol URL with a leading slash, so index.html and
// /index.html give the same URL. An external Url is used as written.
std::string start_uri(const WindowUrl& url) {
    if (const auto* external = std::get_if<Url>(&url.target)) {
        return external->text();
    }
    const auto& page = std::get<std::string>(url.target);
    return app_protocol_url(page.starts_with('/') ? page : "/" + page);
}

// The hook that follows window creation blocks the loop; starting the navigation from a callback of the loop
// means it begins only once the loop runs again, so a server that the hook waits for is ready by then. High
// priority puts it ahead of the first redraw: the page is what takes longest to arrive.
void navigate_when_idle(WebKitWebView* web_view, std::string uri) {
    // Holds a reference of its own to the view, so the view stays alive for the queued call even
    // if its window is destroyed first. The destroy-notify frees the struct.
    struct Navigation {
        GObjectPtr<WebKitWebView> web_view;
        std::string uri;
    };
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
            auto* navigation = static_cast<Navigation*>(data);
            webkit_web_view_load_uri(navigation->web_view.get(), navigation->uri.c_str());
            return G_SOURCE_REMOVE;
        },
        new Navigation{GObjectPtr<WebKitWebView>::retain(web_view), std::move(uri)},
        [](gpointer data) { delete static_cast<Navigation*>(data); });
}

void apply_icon(GtkWindow* window, const std::optional<Image>& icon) {
    // The icon is skipped unless its byte count is exactly width × height × 4; for 32×32 that is
    // 4096 bytes.
    if (!icon || icon->rgba.size() != std::size_t{icon->width} * icon->height * 4) {
        return;
    }
    // The pixbuf refers to the constant pixels; it does not copy or free them.
    auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_data(
        icon->rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
        static_cast<int>(icon->height), static_cast<int>(icon->width * 4), nullptr, nullptr));
    gtk_window_set_icon(window, pixbuf.get());
}

void apply_window_flags(GtkWindow* window, const WindowSpec& spec) {
    gtk_window_set_title(window, spec.title.c_str());
    gtk_window_set_default_size(window, static_cast<int>(spec.width), static_cast<int>(spec.height));
    gtk_window_set_resizable(window, spec.resizable);
    gtk_window_set_decorated(window, spec.decorations);
    gtk_window_set_deletable(window, spec.closable);
    gtk_window_set_accept_focus(window, spec.focusable);
    // Focus on map is requested only when the window may take focus at all.
    gtk_window_set_focus_on_map(window, spec.focus && spec.focusable);
    gtk_window_set_keep_above(window, spec.always_on_top);
    gtk_window_set_keep_below(window, spec.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(window, spec.skip_taskbar);
    // The single skip_taskbar flag hides the window from both the taskbar and the pager.
    gtk_window_set_skip_pager_hint(window, spec.skip_taskbar);
    if (spec.center) {
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    }
    // A position is applied only when both coordinates are given; one coordinate alone is ignored.
    if (spec.x && spec.y) {
        gtk_window_move(window, static_cast<int>(*spec.x), static_cast<int>(*spec.y));
    }
    GdkGeometry hints{};
    int mask = 0;
    // A missing minimum becomes 0 and a missing maximum becomes G_MAXSHORT (32767). So a record
    // with only max_width 800 also caps the height at 32767.
    if (spec.min_width || spec.min_height) {
        hints.min_width = static_cast<int>(spec.min_width.value_or(0));
        hints.min_height = static_cast<int>(spec.min_height.value_or(0));
        mask |= GDK_HINT_MIN_SIZE;
    }
    if (spec.max_width || spec.max_height) {
        hints.max_width = static_cast<int>(spec.max_width.value_or(G_MAXSHORT));
        hints.max_height = static_cast<int>(spec.max_height.value_or(G_MAXSHORT));
        mask |= GDK_HINT_MAX_SIZE;
    }
    // With no bound given, no geometry hints are set at all.
    if (mask) {
        gtk_window_set_geometry_hints(window, nullptr, &hints, static_cast<GdkWindowHints>(mask));
    }
    if (spec.visible_on_all_workspaces) {
        gtk_window_stick(window);
    }
    if (spec.maximized) {
        gtk_window_maximize(window);
    }
    if (spec.fullscreen) {
        gtk_window_fullscreen(window);
    }
}

void apply_web_settings(WebKitWebView* web_view, const WindowSpec& spec) {
    WebKitSettings* settings = webkit_web_view_get_settings(web_view);
    // JavaScript stays on unless the record disables it. Developer extras and the user agent are
    // touched only when set, so WebKit's defaults hold otherwise.
    webkit_settings_set_enable_javascript(settings, !spec.javascript_disabled);
    if (spec.devtools) {
        webkit_settings_set_enable_developer_extras(settings, *spec.devtools);
    }
    if (spec.user_agent) {
        webkit_settings_set_user_agent(settings, spec.user_agent->c_str());
    }
    if (spec.background_color) {
        GdkRGBA colour;
        // A colour text that gdk_rgba_parse cannot read leaves the default background in place,
        // without an error.
        if (gdk_rgba_parse(&colour, spec.background_color->c_str())) {
            webkit_web_view_set_background_color(web_view, &colour);
        }
    }
}

WebKitWebContext* shared_web_context(App& app) {
    auto& native = app.native();
    // The default web context is taken once and the app protocol is registered on it once; later
    // windows reuse it.
    if (!native.web_context) {
        native.web_context = GObjectPtr<WebKitWebContext>::retain(webkit_web_context_get_default());
        register_app_protocol(native.web_context.get(), app);
    }
    return native.web_context.get();
}

// Clears the record of the destroyed window but keeps it in the list, so its label stays taken and
// create_window still refuses that label. Once no record holds a live window, the app quits with
// exit code 0.
void on_window_destroyed(GtkWidget* widget, gpointer data) noexcept {
    auto* app = static_cast<App*>(data);
    auto& windows = app->native().windows;
    for (auto& window : windows) {
        if (window.window == widget) {
            window.window = nullptr;
            window.web_view = nullptr;
        }
    }
    if (std::none_of(windows.begin(), windows.end(), [](const auto& window) { return window.window; })) {
        app->quit(0);
    }
}

} // namespace

Result<void> create_window(App& app, const WindowSpec& spec) {
    // Both checks run before anything is created, so a refused record leaves no window behind.
    if (!positive_size(spec.width) || !positive_size(spec.height)) {
        return Error{"window \"" + spec.label + "\" has an invalid size"};
    }
    for (const auto& existing : app.native().windows) {
        if (existing.label == spec.label) {
            return Error{"a window labelled \"" + spec.label + "\" already exists"};
        }
    }

    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(widget);
    apply_window_flags(window, spec);
    apply_icon(window, app.context().default_window_icon);

    WebKitWebContext* web_context = shared_web_context(app);
    auto* web_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                                  "is-ephemeral", spec.incognito ? TRUE : FALSE, nullptr));
    apply_web_settings(web_view, spec);
    // The window label is passed as both the window label and the web-view label, since each
    // window holds exactly one view.
    attach_command_bridge(web_view, app, spec.label, spec.label);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(web_view));

    auto& native = app.native();
    // The handler id is kept so that App::Native's destructor can disconnect it before destroying
    // the window, which keeps on_window_destroyed from running during teardown.
    gulong handler = g_signal_connect(widget, "destroy", G_CALLBACK(on_window_destroyed), &app);
    native.windows.push_back({spec.label, widget, web_view, handler});

    // Queued before the window is shown; the load starts only when the loop next runs.
    navigate_when_idle(web_view, start_uri(spec.url));
    if (spec.visible) {
        gtk_widget_show_all(widget);
    } else {
        // A hidden window is still realized, so its native resources exist without the window
        // being mapped.
        gtk_widget_realize(widget);
    }
    return {};
}

} // namespace toolkit
