#pragma once

// Many connections held open against a server under test, from a child process with a descriptor table of
// its own, so the test's /proc shows only what the server holds. After fork the child makes only
// async-signal-safe calls.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace http_test {

inline sockaddr_in ipv4(std::string const& address, std::uint16_t port) {
    sockaddr_in out{};
    out.sin_family = AF_INET;
    out.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &out.sin_addr);
    return out;
}

struct FloodShape {
    bool one_byte = true; // each sends one byte of a request head, else nothing
    int burst = 0;        // connections between pauses of 10 ms; 0 for none
};

// `count` connections to `target`, from `sources` in turn (any address when empty), opened at once when the
// value is made and held until it is destroyed.
class Flood {
public:
    Flood(sockaddr_in const& target, int count, std::vector<sockaddr_in> const& sources = {}, FloodShape shape = {}) {
        int to_child[2], from_child[2];
        if (::pipe2(to_child, O_CLOEXEC) != 0) return;
        if (::pipe2(from_child, O_CLOEXEC) != 0) {
            ::close(to_child[0]);
            ::close(to_child[1]);
            return;
        }
        m_child = ::fork();
        if (m_child == 0) {
            ::close(to_child[1]);
            ::close(from_child[0]);
            rlimit room{};
            ::getrlimit(RLIMIT_NOFILE, &room);
            room.rlim_cur = room.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &room);
            int made = 0;
            for (int i = 0; i < count; ++i) {
                int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
                if (fd < 0) break;
                if (!sources.empty()) {
                    auto const& source = sources[static_cast<std::size_t>(i) % sources.size()];
                    if (::bind(fd, reinterpret_cast<sockaddr const*>(&source), sizeof source) != 0) break;
                }
                if (::connect(fd, reinterpret_cast<sockaddr const*>(&target), sizeof target) != 0) break;
                if (shape.one_byte) (void)::send(fd, "G", 1, MSG_NOSIGNAL);
                ++made;
                if (shape.burst > 0 && made % shape.burst == 0) {
                    timespec const pause{0, 10'000'000};
                    ::nanosleep(&pause, nullptr);
                }
            }
            unsigned char const all = made == count ? 1 : 0;
            (void)::write(from_child[1], &all, 1);
            char ignored;
            (void)::read(to_child[0], &ignored, 1);
            ::_exit(0);
        }
        ::close(to_child[0]);
        ::close(from_child[1]);
        m_to_child = to_child[1];
        m_from_child = from_child[0];
    }
    ~Flood() {
        if (m_to_child >= 0) ::close(m_to_child);
        if (m_from_child >= 0) ::close(m_from_child);
        int status = 0;
        if (m_child > 0) ::waitpid(m_child, &status, 0);
    }
    Flood(Flood const&) = delete;
    Flood& operator=(Flood const&) = delete;

    // Once the child has opened them: whether it opened every one. Nullopt while it is still at it after
    // waiting up to `wait`.
    std::optional<bool> finished(std::chrono::milliseconds wait) {
        if (m_finished || m_from_child < 0) return m_finished.value_or(false);
        pollfd ready{m_from_child, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(wait.count())) <= 0) return std::nullopt;
        unsigned char all = 0;
        m_finished = ::read(m_from_child, &all, 1) == 1 && all == 1;
        return m_finished;
    }

    // Waits until the child has opened them; true when it opened every one (false past two minutes).
    bool made() { return finished(std::chrono::seconds(120)).value_or(false); }

private:
    pid_t m_child = -1;
    int m_to_child = -1;
    int m_from_child = -1;
    std::optional<bool> m_finished;
};

} // namespace http_test
