#include "http/http.h"

#include "base/descriptors.h"
#include "base/log.h"
#include "base/text.h"
#include "http/detail/connection.h"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace http {

namespace {

// "[::1]" is accepted as well as "::1", the way addresses are written in URLs.
std::string_view strip_brackets(std::string_view address) {
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
        return address.substr(1, address.size() - 2);
    return address;
}

} // namespace

namespace detail {

namespace {
// Connections ended to make room whose threads have not yet let go: past this many, the accept loop waits
// a moment for them rather than letting a flood run ahead of their ends.
constexpr std::size_t EVICTING_LIMIT = 32;
constexpr auto EVICTING_WAIT = std::chrono::seconds(1);
} // namespace

bool Shared::evict(Peer& from) {
    if (from.unsettled.empty() || m_evicting >= EVICTING_LIMIT) return false;
    Slot& victim = *from.unsettled.front();
    from.unsettled.pop_front();
    victim.m_state = Slot::State::evicted;
    // Its thread, blocked on the head, sees the end and lets go; the place is the newcomer's from now.
    ::shutdown(victim.m_fd, SHUT_RDWR);
    --from.open;
    --m_open;
    ++m_evicting;
    return true;
}

std::shared_ptr<Slot> Shared::admit(int fd, std::string peer, std::size_t connections) {
    auto const& limits = options.limits;
    std::unique_lock lock(m_mutex);
    m_evicted_closed.wait_for(lock, EVICTING_WAIT, [this] { return m_evicting < EVICTING_LIMIT; });
    auto& from_peer = m_per_peer[peer];
    bool room = from_peer.open < limits.per_peer || evict(from_peer);
    if (room && m_open >= connections) {
        // Of peers holding as many, the one with the oldest unfinished head.
        Peer* most = nullptr;
        for (auto& [address, entry] : m_per_peer) {
            if (entry.unsettled.empty()) continue;
            if (!most || entry.open > most->open ||
                (entry.open == most->open && entry.unsettled.front()->m_order < most->unsettled.front()->m_order))
                most = &entry;
        }
        room = most && evict(*most);
    }
    if (!room) {
        if (from_peer.open == 0) m_per_peer.erase(peer);
        return nullptr;
    }
    auto slot = std::make_shared<Slot>(shared_from_this(), std::move(peer));
    ++from_peer.open;
    ++m_open;
    slot->m_state = Slot::State::unsettled;
    slot->m_fd = fd;
    slot->m_order = ++m_admitted;
    slot->m_listed = from_peer.unsettled.insert(from_peer.unsettled.end(), slot.get());
    return slot;
}

bool Shared::settle(Slot& slot) {
    std::lock_guard lock(m_mutex);
    if (slot.m_state == Slot::State::evicted) return false;
    if (slot.m_state == Slot::State::unsettled) {
        m_per_peer[slot.peer].unsettled.erase(slot.m_listed);
        slot.m_state = Slot::State::settled;
    }
    return true;
}

Slot::~Slot() {
    std::lock_guard lock(shared->m_mutex);
    if (m_state == State::evicted) {
        --shared->m_evicting;
        shared->m_evicted_closed.notify_all();
        return;
    }
    auto const found = shared->m_per_peer.find(peer);
    if (found == shared->m_per_peer.end()) return;
    if (m_state == State::unsettled) found->second.unsettled.erase(m_listed);
    --shared->m_open;
    if (--found->second.open == 0) shared->m_per_peer.erase(found);
}

} // namespace detail

namespace {

// Servers of the process that are accepting: they share the descriptors below the reserve.
std::atomic<long> accepting_servers{0};

// Sends the canned refusal if the socket takes it at once, then closes: a refused peer gets no thread and
// no place, and the accept loop never waits on it.
void turn_away(int fd, std::string_view answer) {
    (void)::send(fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    // Unread bytes would make the close a reset, which can destroy the answer on its way.
    char scratch[4096];
    for (std::size_t drained = 0; drained < 64 * 1024;) {
        ssize_t const got = ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
        if (got <= 0) break;
        drained += static_cast<std::size_t>(got);
    }
    ::close(fd);
}

std::string local_address_text(int fd) {
    boost::asio::ip::tcp::endpoint local;
    socklen_t length = static_cast<socklen_t>(local.capacity());
    if (::getsockname(fd, local.data(), &length) != 0 || length > local.capacity()) return {};
    local.resize(length);
    return detail::address_text(local);
}

// Connections taken from the listen queue together: at most this many kept, and this many taken in all, so
// the batch is served soon and holds few descriptors. Of one peer's connections in a batch, those past its
// cap would only be ended by its newer ones, so they are closed before any thread starts for them.
constexpr std::size_t BATCH = 64;
constexpr std::size_t BATCH_TAKEN = 1024;

struct Accepted {
    int fd = -1;
    std::string peer;
    std::chrono::steady_clock::time_point at;
};

} // namespace

struct Server::Impl {
    int listener = -1; // non-blocking: the loop waits with poll and takes what is queued
    std::uint16_t port = 0;
    std::atomic<bool> stopping{false};
    std::shared_ptr<detail::Shared> shared;
    std::string refusal; // the peer filter's answer, ready to send
    std::thread accept_thread;

    void accept_loop();
    bool take_batch(std::vector<Accepted>& batch);
    void serve_batch(std::vector<Accepted>& batch);
};

void Server::Impl::accept_loop() {
    std::vector<Accepted> batch;
    while (take_batch(batch)) {
        serve_batch(batch);
        batch.clear();
    }
    for (auto const& accepted : batch) ::close(accepted.fd);
}

// Waits for a connection, then takes every one already queued, up to a batch. Refused peers and those past
// the reserve are closed on the way. False once the loop should end.
bool Server::Impl::take_batch(std::vector<Accepted>& batch) {
    auto const& limits = shared->options.limits;
    auto const& peers = shared->options.peers;
    for (std::size_t taken = 0; batch.size() < BATCH && taken < BATCH_TAKEN; ++taken) {
        boost::asio::ip::tcp::endpoint peer;
        socklen_t peer_length = static_cast<socklen_t>(peer.capacity());
        int const fd = ::accept4(listener, peer.data(), &peer_length, SOCK_CLOEXEC);
        if (fd < 0) {
            int const error = errno;
            if (stopping.load()) return false;
            if (error == EAGAIN || error == EWOULDBLOCK) {
                if (!batch.empty()) return true;
                // The listener's shutdown ends this wait too.
                pollfd ready{listener, POLLIN, 0};
                (void)::poll(&ready, 1, -1);
                continue;
            }
            if (error == EINTR || error == ECONNABORTED || error == EPROTO) continue;
            if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
                // Out of descriptors or memory: back off instead of spinning; it may clear up.
                logging::warn(logging::Target::HTTP, "[http] accept: {}", base::system_text(error));
                if (!batch.empty()) return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            logging::warn(logging::Target::HTTP, "[http] accept stopped: {}", base::system_text(error));
            return false;
        }
        auto const accepted = std::chrono::steady_clock::now();
        if (stopping.load()) {
            ::close(fd);
            return false;
        }
        // The lowest free number is the one handed out, so every lower one is taken: past this line only
        // the reserve is left.
        if (fd >= base::descriptor_limit() - limits.descriptor_reserve) {
            ::close(fd);
            continue;
        }
        std::string peer_address;
        if (peer_length > 0 && peer_length <= peer.capacity()) {
            peer.resize(peer_length);
            peer_address = detail::address_text(peer);
        }
        if (peers && !peers->allows(peer_address, local_address_text(fd))) {
            turn_away(fd, refusal);
            continue;
        }
        auto const same_peer = [&peer_address](Accepted const& other) { return other.peer == peer_address; };
        auto const from_peer = static_cast<std::size_t>(std::count_if(batch.begin(), batch.end(), same_peer));
        if (limits.per_peer > 0 && from_peer >= limits.per_peer) {
            auto const oldest = std::find_if(batch.begin(), batch.end(), same_peer);
            ::close(oldest->fd);
            batch.erase(oldest);
        }
        batch.push_back({fd, std::move(peer_address), accepted});
    }
    return true;
}

void Server::Impl::serve_batch(std::vector<Accepted>& batch) {
    auto const& limits = shared->options.limits;
    // A flood on one server leaves the others their share.
    long const below_reserve = base::descriptor_limit() - limits.descriptor_reserve;
    auto const share = static_cast<std::size_t>(std::max(0L, below_reserve) / std::max(1L, accepting_servers.load()));
    auto const connections = std::min(limits.connections, share);
    for (auto& accepted : batch) {
        int const fd = accepted.fd;
        auto slot = shared->admit(fd, std::move(accepted.peer), connections);
        if (!slot) {
            ::close(fd);
            continue;
        }
        // Small SSE events and WebSocket frames should leave at once.
        int const one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        try {
            std::thread(detail::serve, fd, std::move(slot), accepted.at).detach();
        } catch (std::system_error const& e) {
            logging::warn(logging::Target::HTTP, "[http] no thread for a connection: {}", e.what());
            ::close(fd);
        }
    }
}

Result<std::unique_ptr<Server>> Server::bind(std::string const& address, std::uint16_t port, Handler handler,
                                             Options options) {
    boost::system::error_code ec;
    auto const ip = boost::asio::ip::make_address(std::string(strip_brackets(address)), ec);
    if (ec) return fail("dirección IP no válida: " + address);
    boost::asio::ip::tcp::endpoint const endpoint(ip, port);

    auto impl = std::make_unique<Impl>();
    impl->listener = ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (impl->listener < 0) return fail(base::system_text(errno));
    // The descriptor is closed by hand on every early return below.
    auto const give_up = [&](int error) {
        ::close(impl->listener);
        return fail(base::system_text(error));
    };
    int const one = 1;
    if (::setsockopt(impl->listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) < 0) return give_up(errno);
    if (::bind(impl->listener, endpoint.data(), static_cast<socklen_t>(endpoint.size())) < 0) return give_up(errno);
    if (::listen(impl->listener, SOMAXCONN) < 0) return give_up(errno);

    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(impl->listener, reinterpret_cast<sockaddr*>(&bound), &length) < 0) return give_up(errno);
    impl->port = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6 const&>(bound).sin6_port)
                                             : ntohs(reinterpret_cast<sockaddr_in const&>(bound).sin_port);

    try {
        impl->shared = std::make_shared<detail::Shared>();
        impl->shared->handler = std::move(handler);
        impl->shared->options = std::move(options);
        if (auto const& peers = impl->shared->options.peers) impl->refusal = detail::whole_answer(peers->refusal);
        impl->accept_thread = std::thread([raw = impl.get()] { raw->accept_loop(); });
    } catch (std::exception const& e) {
        ::close(impl->listener);
        return fail(e.what());
    }
    ++accepting_servers;
    logging::debug(logging::Target::HTTP, "[http] listening on {} port {}", address, impl->port);
    return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::Server(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

Server::~Server() {
    unblock();
    if (m_impl->accept_thread.joinable()) m_impl->accept_thread.join();
    ::close(m_impl->listener);
}

std::uint16_t Server::port() const { return m_impl->port; }

void Server::unblock() {
    if (m_impl->stopping.exchange(true)) return;
    --accepting_servers;
    // Shutting the listener down (not closing it) wakes the loop's wait without a descriptor-reuse race.
    ::shutdown(m_impl->listener, SHUT_RDWR);
}

} // namespace http
