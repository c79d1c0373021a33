#include "http/http.h"

#include "base/text.h"

#include <algorithm>
#include <cerrno>

#include <poll.h>
#include <sys/socket.h>

namespace http {

// The descriptor is blocking, so each send is made non-blocking on its own and poll waits against one
// deadline for the whole write: a peer that drains too slowly fails the same as one that doesn't read.
Status write_all(int fd, std::initializer_list<std::string_view> pieces, std::chrono::milliseconds limit) {
    auto const deadline = std::chrono::steady_clock::now() + limit;
    for (std::string_view bytes : pieces) {
        while (!bytes.empty()) {
            ssize_t const sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(sent));
                continue;
            }
            if (sent < 0 && errno == EINTR) continue;
            if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return fail(base::system_text(errno));
            auto const left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return fail(base::system_text(ETIMEDOUT));
            pollfd waiting{fd, POLLOUT, 0};
            int const ready = ::poll(&waiting, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
            if (ready < 0 && errno != EINTR) return fail(base::system_text(errno));
            if (ready > 0 && (waiting.revents & (POLLERR | POLLHUP | POLLNVAL))) return fail(base::system_text(EPIPE));
        }
    }
    return {};
}

Status write_all(int fd, std::string_view bytes, std::chrono::milliseconds limit) { return write_all(fd, {bytes}, limit); }

} // namespace http
