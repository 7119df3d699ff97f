#pragma once

// Seams between the web-view engine and the toolkit features that ride on it. Only webkit_*.cpp include this.

#include <string>

#include <webkit2/webkit2.h>

namespace toolkit {

class App;

// Registers the app protocol's URI scheme on a web context, answered from the app's AssetProvider.
void register_app_protocol(WebKitWebContext* web_context, App& app);

// Installs the page-side bridge script and its native end into one web view of the window `window_label`.
void attach_command_bridge(WebKitWebView* web_view, App& app, const std::string& window_label,
                           const std::string& webview_label);

} // namespace toolkit
