#include "http/http.h"

#include "base/descriptors.h"
#include "base/log.h"
#include "base/text.h"
#include "http/detail/connection.h"

#include <boost/asio/ip/address.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include <netinet/in.h>
#include <netinet/tcp.h>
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

std::shared_ptr<Slot> Shared::admit(std::string peer) {
    auto const& limits = options.limits;
    {
        std::lock_guard lock(m_mutex);
        if (m_open >= limits.connections) return nullptr;
        auto& from_peer = m_per_peer[peer];
        if (from_peer >= limits.per_peer) {
            if (from_peer == 0) m_per_peer.erase(peer);
            return nullptr;
        }
        ++from_peer;
        ++m_open;
    }
    return std::make_shared<Slot>(shared_from_this(), std::move(peer));
}

Slot::~Slot() {
    std::lock_guard lock(shared->m_mutex);
    --shared->m_open;
    auto const found = shared->m_per_peer.find(peer);
    if (found != shared->m_per_peer.end() && --found->second == 0) shared->m_per_peer.erase(found);
}

} // namespace detail

struct Server::Impl {
    int listener = -1;
    std::uint16_t port = 0;
    std::atomic<bool> stopping{false};
    std::shared_ptr<detail::Shared> shared;
    std::thread accept_thread;

    void accept_loop();
};

void Server::Impl::accept_loop() {
    auto const& limits = shared->options.limits;
    while (!stopping.load()) {
        boost::asio::ip::tcp::endpoint peer;
        socklen_t peer_length = static_cast<socklen_t>(peer.capacity());
        int const fd = ::accept4(listener, peer.data(), &peer_length, SOCK_CLOEXEC);
        if (fd < 0) {
            int const error = errno;
            if (stopping.load()) break;
            if (error == EINTR || error == ECONNABORTED || error == EPROTO) continue;
            if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
                // Out of descriptors or memory: back off instead of spinning; it may clear up.
                logging::warn("http", "[http] accept: {}", base::system_text(error));
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            logging::warn("http", "[http] accept stopped: {}", base::system_text(error));
            break;
        }
        auto const accepted = std::chrono::steady_clock::now();
        if (stopping.load()) {
            ::close(fd);
            break;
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
        auto slot = shared->admit(std::move(peer_address));
        if (!slot) {
            ::close(fd);
            continue;
        }
        // Small SSE events and WebSocket frames should leave at once.
        int const one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        try {
            std::thread(detail::serve, fd, std::move(slot), accepted).detach();
        } catch (std::system_error const& e) {
            logging::warn("http", "[http] no thread for a connection: {}", e.what());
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
    impl->listener = ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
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
        impl->accept_thread = std::thread([raw = impl.get()] { raw->accept_loop(); });
    } catch (std::exception const& e) {
        ::close(impl->listener);
        return fail(e.what());
    }
    logging::debug("http", "[http] listening on {} port {}", address, impl->port);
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
    // Shutting the listener down (not closing it) wakes the blocked accept without a descriptor-reuse race.
    ::shutdown(m_impl->listener, SHUT_RDWR);
}

} // namespace http
