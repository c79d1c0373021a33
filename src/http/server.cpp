#include "http/http.h"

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

struct Server::Impl {
    int listener = -1;
    std::uint16_t port = 0;
    std::atomic<bool> stopping{false};
    std::shared_ptr<detail::Shared> shared;
    std::thread accept_thread;

    void accept_loop();
};

void Server::Impl::accept_loop() {
    while (!stopping.load()) {
        int const fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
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
        if (stopping.load()) {
            ::close(fd);
            break;
        }
        // Small SSE events and WebSocket frames should leave at once.
        int const one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        try {
            std::thread(detail::serve, fd, shared).detach();
        } catch (std::system_error const& e) {
            logging::warn("http", "[http] no thread for a connection: {}", e.what());
            ::close(fd);
        }
    }
}

Result<std::unique_ptr<Server>> Server::bind(std::string const& address, std::uint16_t port, Handler handler) {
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
