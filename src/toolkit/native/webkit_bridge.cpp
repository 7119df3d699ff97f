#include "toolkit/bridge/access_check.hpp"
#include "toolkit/app.hpp"
#include "toolkit/bridge/bridge_message.hpp"
#include "toolkit/bridge/command_dispatch.hpp"
#include "toolkit/native/gobject_ptr.hpp"
#include "toolkit/native/webkit_hooks.hpp"

#include <cstdio>
#include <exception>
#include <memory>
#include <random>
#include <string>
#include <string_view>

namespace toolkit {

namespace {

// A secret shared only with the script injected into the top frame. Sub-frames can reach the message handler
// too, but the caller the bridge judges is the top frame's document, so messages without it are refused.
std::string new_token() {
    std::random_device source;
    std::string token;
    constexpr std::string_view digits = "0123456789abcdef";
    for (int i = 0; i < 8; ++i) {
        auto word = source();
        for (int nibble = 0; nibble < 8; ++nibble) {
            token.push_back(digits[(word >> (nibble * 4)) & 0xf]);
        }
    }
    return token;
}

// The native end of one web view's bridge. Shared by the two signal handlers that need it; each holds a
// reference that its destroy-notify releases.
struct BridgeEndpoint {
    App& app;
    std::string window_label;
    std::string webview_label;
    std::string token;
    std::string handler_name;
    OriginRules rules;
    // The URL of the document now shown in the top frame. The view's active URI switches to the requested URL
    // as soon as a navigation starts, while the old document still runs; judging by it would let a page that
    // starts a navigation to a local URL pass as local until the new document replaces it.
    std::string committed_uri;
};
using SharedEndpoint = std::shared_ptr<BridgeEndpoint>;

void release_endpoint(gpointer data, GClosure*) {
    delete static_cast<SharedEndpoint*>(data);
}

std::string answer_message(BridgeEndpoint& endpoint, JSCValue* value) noexcept {
    try {
        if (!jsc_value_is_string(value)) {
            return encode_bridge_answer(Error{"message refused: not a string of JSON text"});
        }
        GCharPtr text(jsc_value_to_string(value));
        auto message =
            decode_bridge_message(text ? std::string_view(text.get()) : std::string_view{}, endpoint.token);
        if (!message) {
            return encode_bridge_answer(message.error());
        }
        Caller caller{endpoint.committed_uri, endpoint.window_label, endpoint.webview_label};
        return encode_bridge_answer(run_page_command(endpoint.app, message.value().command,
                                                     message.value().args, caller, endpoint.rules));
    } catch (const std::exception& error) {
        return encode_bridge_answer(Error{std::string("the command failed: ") + error.what()});
    } catch (...) {
        return encode_bridge_answer(Error{"the command failed"});
    }
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) noexcept {
    auto& endpoint = **static_cast<SharedEndpoint*>(data);
    std::string answer = answer_message(endpoint, value);
    auto reply_value =
        GObjectPtr<JSCValue>::adopt(jsc_value_new_string(jsc_value_get_context(value), answer.c_str()));
    webkit_script_message_reply_return_value(reply, reply_value.get());
    return TRUE;
}

void on_load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer data) noexcept {
    if (event != WEBKIT_LOAD_COMMITTED) {
        return;
    }
    auto& endpoint = **static_cast<SharedEndpoint*>(data);
    const gchar* uri = webkit_web_view_get_uri(web_view);
    try {
        endpoint.committed_uri = uri ? uri : "";
    } catch (...) {
        endpoint.committed_uri.clear();
    }
}

} // namespace

void attach_command_bridge(WebKitWebView* web_view, App& app, const std::string& window_label,
                           const std::string& webview_label) {
    auto endpoint = std::make_shared<BridgeEndpoint>(BridgeEndpoint{
        app, window_label, webview_label, new_token(), {}, origin_rules_for(app.context().settings), {}});
    endpoint->handler_name = "__bridge_" + endpoint->token;
    if (!webkit_web_view_is_loading(web_view)) {
        const gchar* uri = webkit_web_view_get_uri(web_view);
        endpoint->committed_uri = uri ? uri : "";
    }

    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(web_view);
    std::string detailed_signal = "script-message-with-reply-received::" + endpoint->handler_name;
    g_signal_connect_data(manager, detailed_signal.c_str(), G_CALLBACK(on_script_message),
                          new SharedEndpoint(endpoint), release_endpoint, GConnectFlags(0));
    g_signal_connect_data(web_view, "load-changed", G_CALLBACK(on_load_changed), new SharedEndpoint(endpoint),
                          release_endpoint, GConnectFlags(0));
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(
            manager, endpoint->handler_name.c_str(), nullptr)) {
        std::fprintf(stderr, "command bridge: message handler %s could not be registered\n",
                     endpoint->handler_name.c_str());
    }

    std::string source = bridge_script(endpoint->handler_name, endpoint->token);
    ReleasedPtr<WebKitUserScript, webkit_user_script_unref> script(
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(manager, script.get());
}

} // namespace toolkit
