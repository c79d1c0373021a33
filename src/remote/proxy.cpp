#include "remote/remote.h"

#include "fetch/fetch.h"
#include "http/http.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

namespace remote {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

bool forwarded(std::string const& lower_name) {
    return lower_name == "accept" || lower_name == "x-opencode-directory" || lower_name == "content-type";
}

} // namespace

void proxy(RemoteState& state, http::Exchange& exchange, std::uint64_t link) {
    auto const& request = exchange.request();
    // Read first, so an oversized body never reaches opencode.
    auto body = exchange.read_body(PROXY_BODY_LIMIT);
    if (!body) return json_reply(exchange, 413, {{"error", "El pedido es demasiado grande"}});
    if (!state.environment.ensure_server) return json_reply(exchange, 502, {{"error", "opencode no está disponible"}});
    auto server = state.environment.ensure_server();
    if (!server) return json_reply(exchange, 502, {{"error", server.error()}});

    fetch::Request upstream;
    upstream.method = std::string(request.method());
    upstream.url = server->url + std::string(request.target().substr(3));
    upstream.headers.push_back({"Authorization", opencode::basic_auth(*server)});
    for (auto const& header : request.headers()) {
        auto name = lower(header.name);
        if (forwarded(name)) upstream.headers.push_back({name, header.value});
    }
    bool with_body = !body->empty() || upstream.method == "POST" || upstream.method == "PUT" || upstream.method == "PATCH";
    if (with_body) upstream.body = std::move(*body);
    upstream.timeout = state.environment.proxy_timeout;
    // A new token or phone access switched off: nothing of the old link goes on, streams included.
    auto const current = [&state, link] { return state.link.load() == link; };
    upstream.keep_going = current;

    std::unique_ptr<http::BodyWriter> writer;
    auto on_head = [&](int status, std::vector<fetch::Header> const& headers) {
        std::string type = "application/json";
        for (auto const& header : headers) {
            if (lower(header.name) == "content-type") {
                type = header.value;
                break;
            }
        }
        auto stream = exchange.respond_stream(status, {{"Content-Type", type}, {"Cache-Control", "no-store"}});
        if (!stream) return false;
        writer = std::move(*stream);
        return true;
    };
    auto on_data = [&](std::string_view piece) { return writer && current() && writer->write(piece).has_value(); };
    auto outcome = fetch::stream(upstream, on_head, on_data);
    if (writer) {
        // A body cut by opencode's end, a reset or the time-out must not look whole to the phone.
        if (outcome) (void)writer->finish();
        else writer->abort();
        return;
    }
    if (!outcome) return json_reply(exchange, 502, {{"error", opencode::transport_error(outcome.error().message)}});
}

} // namespace remote
