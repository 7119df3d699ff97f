#pragma once

// The native side of an App. Only the toolkit's gtk_*.cpp and webkit_*.cpp files see it.

#include "toolkit/app.hpp"
#include "toolkit/native/gobject_ptr.hpp"

#include <exception>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace toolkit {

struct App::Native {
    GMainLoopPtr loop;
    int exit_code = 0;
    // A fatal error raised inside a GLib callback, carried out of the loop and raised again there.
    std::exception_ptr fatal;

    struct Window {
        std::string label;
        GtkWidget* window = nullptr; // owned by GTK's list of top-level windows until destroyed
        WebKitWebView* web_view = nullptr;
        gulong destroy_handler = 0;
    };
    std::vector<Window> windows;
    GObjectPtr<WebKitWebContext> web_context;

    ~Native();
};

// Creates one window with its web view from its record; the first navigation waits until the loop runs again.
Result<void> create_window(App& app, const WindowSpec& spec);

} // namespace toolkit
