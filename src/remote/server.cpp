// Start and stop of the phone server on 0.0.0.0:<port>; stopping also ends screen viewers and event streams.

#include "remote/remote.h"

#include "http/http.h"

#include <fmt/core.h>

#include <utility>

namespace remote {

Status start_server(std::shared_ptr<RemoteState> const& state) {
    {
        std::lock_guard lock(state->server_mutex);
        if (state->server) return {};
    }
    std::uint16_t port = 0;
    {
        std::lock_guard lock(state->config_mutex);
        port = state->config.port;
    }
    // A weak reference: the state owns the server, so the handler must not own the state.
    std::weak_ptr<RemoteState> weak = state;
    http::Options options;
    options.peers = http::PeerFilter{connection_allowed, peer_refusal()};
    auto server = http::Server::bind(
        "0.0.0.0", port,
        [weak](http::Exchange& exchange) {
            if (auto alive = weak.lock()) handle_request(*alive, exchange);
        },
        std::move(options));
    if (!server) return fail(fmt::format("no se pudo abrir el puerto {}: {}", port, server.error()));
    // A server another caller put there meanwhile is released outside the lock.
    std::shared_ptr<http::Server> replaced;
    {
        std::lock_guard lock(state->server_mutex);
        replaced = std::exchange(state->server, std::shared_ptr<http::Server>(std::move(*server)));
    }
    return {};
}

void stop_server(RemoteState& state) {
    if (state.environment.stop_viewers) state.environment.stop_viewers();
    std::shared_ptr<http::Server> server;
    {
        std::lock_guard lock(state.server_mutex);
        server = std::exchange(state.server, nullptr);
        if (server) server->unblock();
    }
    // Released outside the lock: the last reference joins the accept thread.
    server.reset();
    {
        // Proxied streams of the phones end with the server's answers.
        std::lock_guard lock(state.config_mutex);
        ++state.link;
    }
    if (state.environment.drop_subscribers) state.environment.drop_subscribers();
}

} // namespace remote
