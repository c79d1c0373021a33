#include "http/detail/socket.h"

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace http::detail {

namespace {
constexpr auto LINGER_TIME = std::chrono::seconds(2);
constexpr std::size_t LINGER_BYTES = 1 << 20;
} // namespace

void linger_close(int fd) {
    if (fd < 0) return;
    if (::shutdown(fd, SHUT_WR) == 0) {
        auto const deadline = std::chrono::steady_clock::now() + LINGER_TIME;
        std::size_t discarded = 0;
        char scratch[16384];
        while (discarded < LINGER_BYTES) {
            auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd, POLLIN, 0};
            int const ready = ::poll(&p, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) break;
            ssize_t const got = ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (got <= 0) break;
            discarded += static_cast<std::size_t>(got);
        }
    }
    ::close(fd);
}

bool peer_gone(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    int ready;
    do {
        ready = ::poll(&p, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL));
}

bool wait_readable(int fd, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        auto const left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        int const ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return true; // let the read report it
        if (ready > 0) return true;
    }
}

bool set_blocking(int fd, std::string& error) {
    int const flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        error = std::system_category().message(errno);
        return false;
    }
    return true;
}

} // namespace http::detail
