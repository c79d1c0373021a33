#pragma once

// What the connection thread and the upgrade paths share. Private to src/http/.

#include "http/http.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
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

    // Counts a new connection on `fd` from `peer`, with at most `connections` open on the server. At a cap
    // the oldest connection that has not sent its first request head is ended to make room: the peer's own
    // at the per-peer cap, else one of the peer holding the most. Null when there is none to end.
    std::shared_ptr<Slot> admit(int fd, std::string peer, std::size_t connections);
    // Takes the connection off the list of those that may be ended to make room: once its first request
    // head has arrived, and before its descriptor closes. False when it was ended already.
    bool settle(Slot& slot);

private:
    friend struct Slot;
    struct Peer {
        std::size_t open = 0;
        std::list<Slot*> unsettled; // oldest first
    };
    bool evict(Peer& peer);

    std::mutex m_mutex;
    std::condition_variable m_evicted_closed;
    std::size_t m_open = 0;
    std::size_t m_evicting = 0; // ended to make room, their threads not yet gone
    std::uint64_t m_admitted = 0;
    std::unordered_map<std::string, Peer> m_per_peer;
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

private:
    friend struct Shared;
    enum class State { unsettled, settled, evicted };
    // Guarded by the server's mutex. The descriptor is only touched while the slot is listed, and its owner
    // settles the slot before closing it, so a number the kernel has reused is never shut down.
    State m_state = State::settled;
    int m_fd = -1;
    std::uint64_t m_order = 0; // admission order
    std::list<Slot*>::iterator m_listed;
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

// The whole answer as sent on the wire, with Connection: close.
std::string whole_answer(Response const& response);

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
