#pragma once

// What the connection thread and the upgrade paths share. Private to src/http/.

#include "http/http.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>

#include <memory>

namespace http::detail {

// Outlives the Server: connection threads keep it alive while they run.
struct Shared {
    boost::asio::io_context io;
    Handler handler;
};

struct Connection {
    explicit Connection(std::shared_ptr<Shared> owner) : shared(std::move(owner)), socket(shared->io) {}
    ~Connection();
    Connection(Connection const&) = delete;
    Connection& operator=(Connection const&) = delete;

    std::shared_ptr<Shared> shared; // declared first: the socket's io_context must outlive it
    boost::asio::ip::tcp::socket socket;
    boost::beast::flat_buffer buffer; // bytes read past the current request's head
};

// Runs on the connection's own thread until the connection ends or leaves the server.
void serve(int fd, std::shared_ptr<Shared> shared);

bool is_websocket_upgrade(boost::beast::http::request_header<> const& head);

// Moves the socket out of `connection` (whatever the outcome) and completes the handshake.
Result<std::unique_ptr<WebSocket>> accept_websocket(Connection& connection,
                                                    boost::beast::http::request_header<> const& head);

} // namespace http::detail
