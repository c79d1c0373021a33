// The reverse proxy to opencode under "/oc/": the request passed on with opencode's credentials, the
// answer streamed back until it ends or the phone's link changes.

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

// How much of a chunked body is read before opencode is asked.
constexpr std::size_t AHEAD = 64 * 1024;

bool forwarded(std::string const& lower_name) {
    return lower_name == "accept" || lower_name == "x-opencode-directory" || lower_name == "content-type";
}

} // namespace

void proxy(RemoteState& state, http::Exchange& exchange, std::uint64_t link) {
    auto const& request = exchange.request();
    // A declared length over the cap is refused before opencode is reached.
    auto body = exchange.read_body_stream(PROXY_BODY_LIMIT);
    if (!body) return body_refusal(exchange, body.error(), REQUEST_TOO_LARGE);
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
    upstream.timeout = state.environment.proxy_timeout;
    // A new token or phone access switched off: nothing of the old link goes on, streams included.
    auto const current = [&state, link] { return state.link.load() == link; };
    upstream.keep_going = current;

    // The body goes on to opencode as it arrives, so a large one is never held whole. Of a chunked body the
    // first piece is read ahead, to know whether there is a body at all.
    auto& reader = **body;
    auto const length = reader.length();
    std::string ahead;
    std::size_t ahead_at = 0;
    bool ended = length == 0;
    if (!length) {
        ahead.resize(AHEAD);
        auto got = reader.read(ahead);
        if (!got) return body_refusal(exchange, got.error(), REQUEST_TOO_LARGE);
        ahead.resize(*got);
        ended = *got == 0;
    }
    std::optional<http::BodyError> body_error;
    bool const with_body = !ended || upstream.method == "POST" || upstream.method == "PUT" || upstream.method == "PATCH";
    if (with_body) {
        auto read = [&](std::span<char> into) -> std::optional<std::size_t> {
            if (ahead_at < ahead.size()) {
                auto const size = std::min(into.size(), ahead.size() - ahead_at);
                std::copy_n(ahead.data() + ahead_at, size, into.data());
                ahead_at += size;
                return size;
            }
            if (ended) return 0;
            auto got = reader.read(into);
            if (!got) {
                // The phone's body broke off: opencode gets a cut request, never a whole one.
                body_error = std::move(got.error());
                return std::nullopt;
            }
            ended = *got == 0;
            return *got;
        };
        upstream.upload = fetch::Upload{ended ? std::optional<std::uint64_t>(0) : length, read};
    }

    std::unique_ptr<http::BodyWriter> writer;
    bool answered = false;
    auto on_head = [&](int status, std::vector<fetch::Header> const& headers) {
        std::string type = "application/json";
        for (auto const& header : headers) {
            if (lower(header.name) == "content-type") {
                type = header.value;
                break;
            }
        }
        std::vector<http::Header> head{{"Content-Type", type}, {"Cache-Control", "no-store"}};
        answered = true;
        // Nothing to stream (a 204 of prompt_async, say): a whole answer, without a framed empty body.
        if (!http::answer_has_body(request.method(), status)) return exchange.respond({status, std::move(head), {}}).has_value();
        auto stream = exchange.respond_stream(status, std::move(head));
        if (!stream) return false;
        writer = std::move(*stream);
        return true;
    };
    auto on_data = [&](std::string_view piece) {
        if (!writer) return answered && current();
        return current() && writer->write(piece).has_value();
    };
    auto outcome = fetch::stream(upstream, on_head, on_data);
    if (writer) {
        // A body cut by opencode's end, a reset or the time-out must not look whole to the phone.
        if (outcome && !body_error) (void)writer->finish();
        else writer->abort();
        return;
    }
    if (answered) return;
    if (body_error) return body_refusal(exchange, *body_error, REQUEST_TOO_LARGE);
    if (!outcome) return json_reply(exchange, 502, {{"error", opencode::transport_error(outcome.error().message)}});
}

} // namespace remote
