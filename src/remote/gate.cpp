// The phone server's per-request gate (peer ranges, access switched on, the bearer token) and the dispatch
// to the proxy, the hub API or the app's files, with the small reply and request helpers they share.

#include "remote/remote.h"

#include "base/token.h"
#include "http/http.h"
#include "json/json.h"

#include <boost/asio/ip/address.hpp>

#include <nlohmann/json.hpp>

namespace remote {
namespace {

constexpr std::string_view PEER_REFUSED = "solo por Tailscale o desde esta PC";
constexpr std::string_view ACCESS_OFF = "El acceso remoto está apagado";
constexpr std::string_view BAD_TOKEN = "token inválido: volvé a escanear el QR desde PellMorane";

bool ipv4_allowed(boost::asio::ip::address_v4::bytes_type const& bytes) {
    if (bytes[0] == 127) return true;
    return bytes[0] == 100 && bytes[1] >= 64 && bytes[1] <= 127;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

} // namespace

bool peer_allowed(std::string_view address) {
    boost::system::error_code ec;
    auto text = std::string(address);
    // A scoped address ("fe80::1%lo") is never in the allowed ranges; make_address would reject it anyway.
    auto ip = boost::asio::ip::make_address(text, ec);
    if (ec) return false;
    if (ip.is_v4()) return ipv4_allowed(ip.to_v4().to_bytes());
    auto v6 = ip.to_v6();
    if (v6.is_v4_mapped()) return ipv4_allowed(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_bytes());
    if (v6.is_loopback()) return true;
    auto bytes = v6.to_bytes();
    static constexpr unsigned char TAILSCALE[] = {0xfd, 0x7a, 0x11, 0x5c, 0xa1, 0xe0};
    return std::equal(std::begin(TAILSCALE), std::end(TAILSCALE), bytes.begin());
}

bool connection_allowed(std::string_view peer_address, std::string_view local_address) {
    return !peer_address.empty() && peer_allowed(peer_address) && peer_allowed(local_address);
}

void json_reply(http::Exchange& exchange, int status, nlohmann::json const& value) {
    http::Response response;
    response.status = status;
    response.headers = {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}};
    response.body = json::dump(value);
    (void)exchange.respond(std::move(response));
}

std::optional<std::string> query_param(std::string_view target, std::string_view key) {
    auto mark = target.find('?');
    if (mark == std::string_view::npos) return std::nullopt;
    auto query = target.substr(mark + 1);
    while (true) {
        auto end = query.find('&');
        auto piece = query.substr(0, end);
        if (auto equals = piece.find('='); equals != std::string_view::npos && piece.substr(0, equals) == key)
            return std::string(piece.substr(equals + 1));
        if (end == std::string_view::npos) return std::nullopt;
        query.remove_prefix(end + 1);
    }
}

void body_refusal(http::Exchange& exchange, http::BodyError const& error, std::string_view too_large) {
    bool const over = error.kind == http::BodyError::Kind::too_large;
    json_reply(exchange, error.status(), {{"error", over ? too_large : std::string_view(error.text)}});
}

Result<nlohmann::json> read_json_body(http::Exchange& exchange) {
    auto body = exchange.read_body(JSON_BODY_LIMIT);
    if (!body) {
        body_refusal(exchange, body.error(), REQUEST_TOO_LARGE);
        return fail(body.error().text);
    }
    auto value = json::parse(*body);
    if (!value) return nlohmann::json(nullptr);
    return std::move(*value);
}

http::Response peer_refusal() { return {403, {{"Content-Type", "text/plain; charset=UTF-8"}}, std::string(PEER_REFUSED)}; }

void handle_request(RemoteState& state, http::Exchange& exchange) {
    auto const& request = exchange.request();
    // The server refuses these peers before reading; a server built without that filter still does here.
    if (!connection_allowed(request.peer_address(), request.local_address())) {
        (void)exchange.respond(peer_refusal());
        return;
    }
    auto target = request.target();
    auto path = target.substr(0, target.find('?'));
    bool oc = starts_with(path, "/oc/");
    bool hub_path = starts_with(path, "/hub/");
    std::uint64_t link = 0;
    if (oc || hub_path) {
        RemoteConfig config;
        {
            std::lock_guard lock(state.config_mutex);
            config = state.config;
            link = state.link.load();
        }
        if (!config.enabled) return json_reply(exchange, 403, {{"error", ACCESS_OFF}});
        if (!base::token_matches(config.token, http::presented_token(request)))
            return json_reply(exchange, 401, {{"error", BAD_TOKEN}});
    }
    if (oc) return proxy(state, exchange, link);
    if (hub_path) return hub(state, exchange, target, path);
    std::vector<std::string> candidates;
    if (state.environment.pwa_candidates) candidates = state.environment.pwa_candidates();
    serve_pwa(candidates, exchange, path);
}

} // namespace remote
