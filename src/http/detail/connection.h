#pragma once

// What the connection thread and the upgrade paths share. Private to src/http/.

#include "http/http.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace http::detail {

struct Slot;

// Outlives the Server: connection threads keep it alive while they run.
struct Shared : std::enable_shared_from_this<Shared> {
    boost::asio::io_context io;
    Handler handler;
    Options options;

    // Counts a new connection from `peer`; null when a cap is reached.
    std::shared_ptr<Slot> admit(std::string peer);

private:
    friend struct Slot;
    std::mutex m_mutex;
    std::size_t m_open = 0;
    std::unordered_map<std::string, std::size_t> m_per_peer;
};

// One connection counted against its server's caps until the last holder lets go: the connection's thread,
// a streamed answer, a WebSocket, or whoever took the socket.
struct Slot {
    Slot(std::shared_ptr<Shared> owner, std::string peer_address)
        : shared(std::move(owner)), peer(std::move(peer_address)) {}
    ~Slot();
    Slot(Slot const&) = delete;
    Slot& operator=(Slot const&) = delete;

    std::shared_ptr<Shared> shared;
    std::string peer;
};

struct Connection {
    explicit Connection(std::shared_ptr<Slot> held) : shared(held->shared), slot(std::move(held)), socket(shared->io) {}
    ~Connection();
    Connection(Connection const&) = delete;
    Connection& operator=(Connection const&) = delete;

    std::shared_ptr<Shared> shared; // declared first: the socket's io_context must outlive it
    std::shared_ptr<Slot> slot;
    boost::asio::ip::tcp::socket socket;
    boost::beast::flat_buffer buffer; // bytes read past the current request's head
};

// The address as requests show it: IPv4 peers of a dual-stack listener as plain IPv4 text.
std::string address_text(boost::asio::ip::tcp::endpoint const& endpoint);

// Runs on the connection's own thread until the connection ends or leaves the server. `accepted` starts
// the first request head's deadline.
void serve(int fd, std::shared_ptr<Slot> slot, std::chrono::steady_clock::time_point accepted);

bool is_websocket_upgrade(boost::beast::http::request_header<> const& head);

// Moves the socket out of `connection` (whatever the outcome) and completes the handshake.
Result<std::unique_ptr<WebSocket>> accept_websocket(Connection& connection,
                                                    boost::beast::http::request_header<> const& head);

} // namespace http::detail
