#include "toolkit/app.hpp"
#include "toolkit/bridge/access_check.hpp"
#include "toolkit/bridge/bridge_message.hpp"
#include "toolkit/bridge/command_dispatch.hpp"
#include "toolkit/native/gobject_ptr.hpp"
#include "toolkit/native/webkit_hooks.hpp"

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <thread>

namespace toolkit {

namespace {

// 128 random bits as hex.
std::string random_hex() {
    std::random_device source;
    std::string text;
    constexpr std::string_view digits = "0123456789abcdef";
    for (int word = 0; word < 4; ++word) {
        auto bits = source();
        for (int nibble = 0; nibble < 8; ++nibble) {
            text.push_back(digits[(bits >> (nibble * 4)) & 0xf]);
        }
    }
    return text;
}

// The native end of one web view's bridge. Shared by the two signal handlers that need it; each holds a
// reference that its destroy-notify releases.
struct BridgeEndpoint {
    App& app;
    std::string window_label;
    std::string webview_label;
    // A secret shared only with the script injected into the top frame. Sub-frames can reach the message
    // handler too, but the caller the bridge judges is the top frame's document, so messages without it are
    // refused. The handler's name is random too, and tells nothing of the token.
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

// What an answer needs from WebKit, kept alive until the answer is given, even if the page has gone by then.
using ScriptReplyPtr = ReleasedPtr<WebKitScriptMessageReply, webkit_script_message_reply_unref>;

struct PageReply {
    ScriptReplyPtr reply;
    GObjectPtr<JSCContext> context;
};

void return_answer(const PageReply& page, const std::string& answer) {
    auto value = GObjectPtr<JSCValue>::adopt(jsc_value_new_string(page.context.get(), answer.c_str()));
    webkit_script_message_reply_return_value(page.reply.get(), value.get());
}

struct LaterAnswer {
    std::shared_ptr<PageReply> page;
    std::string answer;
};

// WebKit is only ever touched from the loop's thread: an answer given on another thread goes there first.
CommandReply::Deliver deliver_to(WebKitScriptMessageReply* reply, JSCContext* context) {
    auto page = std::make_shared<PageReply>(PageReply{ScriptReplyPtr(webkit_script_message_reply_ref(reply)),
                                                      GObjectPtr<JSCContext>::retain(context)});
    return [page = std::move(page),
            loop_thread = std::this_thread::get_id()](Result<nlohmann::json> answer) mutable {
        std::string text = encode_bridge_answer(answer);
        if (std::this_thread::get_id() == loop_thread) {
            return_answer(*std::exchange(page, nullptr), text);
            return;
        }
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto* later = static_cast<LaterAnswer*>(data);
                return_answer(*later->page, later->answer);
                return G_SOURCE_REMOVE;
            },
            new LaterAnswer{std::exchange(page, nullptr), std::move(text)},
            [](gpointer data) { delete static_cast<LaterAnswer*>(data); });
    };
}

// The message's text with its real length: a NUL inside it must neither cut it short nor slip past the size
// limit.
std::string_view message_text(JSCValue* value, GBytesPtr& holder) {
    holder.reset(jsc_value_to_string_as_bytes(value));
    gsize size = 0;
    const auto* data = holder ? static_cast<const char*>(g_bytes_get_data(holder.get(), &size)) : nullptr;
    return data ? std::string_view(data, size) : std::string_view{};
}

void answer_message(BridgeEndpoint& endpoint, JSCValue* value, CommandReply& reply) {
    if (!jsc_value_is_string(value)) {
        reply.send(Error{"message refused: not a string of JSON text"});
        return;
    }
    GBytesPtr bytes;
    auto message = decode_bridge_message(message_text(value, bytes), endpoint.token);
    if (!message) {
        reply.send(message.error());
        return;
    }
    Caller caller{endpoint.committed_uri, endpoint.window_label, endpoint.webview_label};
    run_page_command(endpoint.app, message.value(), caller, endpoint.rules, std::move(reply));
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) noexcept {
    auto& endpoint = **static_cast<SharedEndpoint*>(data);
    try {
        CommandReply command_reply(deliver_to(reply, jsc_value_get_context(value)));
        try {
            answer_message(endpoint, value, command_reply);
        } catch (const std::exception& error) {
            command_reply.send(Error{std::string("the command failed: ") + error.what()});
        }
    } catch (...) {
        // Without memory for even the error, WebKit's own answer (undefined) settles the page's promise.
    }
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
    auto endpoint = std::make_shared<BridgeEndpoint>(BridgeEndpoint{app,
                                                                    window_label,
                                                                    webview_label,
                                                                    random_hex() + random_hex(),
                                                                    "__bridge_" + random_hex(),
                                                                    origin_rules_for(app.context().settings),
                                                                    {}});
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
