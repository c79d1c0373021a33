#include "framework/scheme.h"

#include "base/log.h"
#include "framework/assets.h"
#include "framework/csp.h"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

namespace framework::scheme {
namespace {


// Once headers are given, the web view takes the MIME type and charset from them, not from the
// response's content type: without "Content-Type" here, style sheets are refused (nosniff).
Reply reply(int status, std::string mime, std::string body) {
    std::vector<std::pair<std::string, std::string>> headers = {
        {"Content-Type", mime},
        {"Content-Security-Policy", std::string(CONTENT_SECURITY_POLICY)},
        {"Cache-Control", "no-store"},
        {"X-Content-Type-Options", "nosniff"},
    };
    return {status, std::move(mime), std::move(body), std::move(headers)};
}

Reply not_found() { return reply(404, "text/plain; charset=utf-8", "Not Found"); }

void on_request(WebKitURISchemeRequest* request, gpointer) {
    auto* body = new std::string;
    auto answer = resolve(webkit_uri_scheme_request_get_uri(request));
    *body = std::move(answer.body);
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer data) { delete static_cast<std::string*>(data); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, answer.mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (auto const& [name, value] : answer.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

} // namespace

bool is_own_uri(std::string_view uri) {
    return uri.starts_with(ORIGIN) && uri.size() > ORIGIN.size() && uri[ORIGIN.size()] == '/';
}

Reply resolve(std::string_view uri) {
    if (!is_own_uri(uri)) return not_found();
    auto const* entry = assets::find(uri.substr(ORIGIN.size()));
    if (!entry) return not_found();
    auto plain = assets::decompress(*entry);
    if (!plain) {
        logging::warn(logging::Target::FRAMEWORK, "[scheme] {}: {}", entry->path, plain.error());
        return reply(500, "text/plain; charset=utf-8", "Internal Server Error");
    }
    return reply(200, std::string(entry->mime), std::move(*plain));
}

void install(WebKitWebContext* context) {
    std::string name(NAME);
    webkit_web_context_register_uri_scheme(context, name.c_str(), on_request, nullptr, nullptr);
    auto* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
}

} // namespace framework::scheme
