#include "toolkit/app.hpp"
#include "toolkit/app_protocol.hpp"
#include "toolkit/native/gobject_ptr.hpp"
#include "toolkit/native/webkit_hooks.hpp"

#include <string>
#include <utility>
#include <vector>

namespace toolkit {
namespace {

void release_buffer(gpointer buffer) {
    delete static_cast<std::vector<uint8_t>*>(buffer);
}

// The answer's bytes move into the stream without a copy; the stream releases them when WebKit is done.
GObjectPtr<GInputStream> stream_of(std::vector<uint8_t> data) {
    auto* buffer = new std::vector<uint8_t>(std::move(data));
    GBytesPtr bytes(g_bytes_new_with_free_func(buffer->data(), buffer->size(), release_buffer, buffer));
    return GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
}

void finish(WebKitURISchemeRequest* request, AppProtocolResponse answer) {
    gint64 length = static_cast<gint64>(answer.data.size());
    GObjectPtr<GInputStream> stream = stream_of(std::move(answer.data));
    auto response =
        GObjectPtr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), length));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), answer.mime.c_str());
    // Also as a header, so that a page's fetch() sees the type of what it got.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", answer.mime.c_str());
    if (answer.content_security_policy) {
        soup_message_headers_append(headers, "Content-Security-Policy",
                                    answer.content_security_policy->c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response.get(), headers); // takes the headers over
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void fail(WebKitURISchemeRequest* request, const char* message) {
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, message));
    webkit_uri_scheme_request_finish_error(request, error.get());
}

// WebKit calls this on the main thread for every app-protocol request; nothing may be thrown back into it.
void on_app_request(WebKitURISchemeRequest* request, gpointer user_data) noexcept {
    try {
        const App& app = *static_cast<const App*>(user_data);
        const AppContext& context = app.context();
        if (!context.assets) {
            finish(request, app_protocol_not_found());
            return;
        }
        finish(request, answer_app_protocol(*context.assets, webkit_uri_scheme_request_get_uri(request),
                                            context.settings.content_security_policy));
    } catch (const std::exception& error) {
        fail(request, error.what());
    } catch (...) {
        fail(request, "app protocol request failed");
    }
}

} // namespace

void register_app_protocol(WebKitWebContext* web_context, App& app) {
    const std::string scheme(app_protocol_scheme);
    webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), on_app_request, &app, nullptr);
    // A secure, CORS-enabled scheme: its pages count as a secure context and may fetch from it.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

} // namespace toolkit
