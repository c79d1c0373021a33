#pragma once

// A phone as the screen stream sees it, on loopback: opens GET /hub/desktop/stream with the token, reads
// the head and the framed messages, and posts acknowledgements and input batches on connections of
// their own, each with the same "Authorization" value.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace stream_test {

struct Frame {
    std::uint8_t type = 0;
    std::uint32_t seq = 0;
    std::string payload;
};

inline int connect_loopback(std::uint16_t port, int receive_buffer = 0) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    if (receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline bool send_all(int fd, std::string const& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t sent = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        done += static_cast<std::size_t>(sent);
    }
    return true;
}

struct Reply {
    int status = 0;
    nlohmann::json body;
};

// One POST with a JSON body and `authorization` as the header's value; the server answers and closes
// (HTTP/1.0).
inline std::optional<Reply> post(std::uint16_t port, std::string const& authorization, std::string const& path,
                                 std::string const& body) {
    int fd = connect_loopback(port);
    if (fd < 0) return std::nullopt;
    std::string request = "POST " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nAuthorization: " + authorization +
                          "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    std::string received;
    if (send_all(fd, request)) {
        char buffer[65536];
        ssize_t got;
        while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) received.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    auto head_end = received.find("\r\n\r\n");
    if (received.size() < 12 || head_end == std::string::npos) return std::nullopt;
    Reply reply;
    reply.status = std::stoi(received.substr(9, 3));
    reply.body = nlohmann::json::parse(received.substr(head_end + 4), nullptr, false);
    return reply;
}

class Stream {
public:
    ~Stream() { close(); }
    void close() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

    // Sends the request with "Bearer " and `token`; `query` like "mode=jpeg&fps=30". Answers whether the
    // connection was made.
    bool open(std::uint16_t port, std::string const& token, std::string const& query, int receive_buffer = 0) {
        return open_authorized(port, "Bearer " + token, query, receive_buffer);
    }
    // The same with `authorization` as the header's whole value, as a phone may send it.
    bool open_authorized(std::uint16_t port, std::string const& authorization, std::string const& query,
                         int receive_buffer = 0) {
        m_port = port;
        m_authorization = authorization;
        m_fd = connect_loopback(port, receive_buffer);
        if (m_fd < 0) return false;
        std::string request = "GET /hub/desktop/stream" + (query.empty() ? std::string() : "?" + query) +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + authorization + "\r\n\r\n";
        return send_all(m_fd, request);
    }

    // The answer head: everything up to and including the empty line.
    std::optional<std::string> head(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        while (true) {
            auto end = m_buffer.find("\r\n\r\n");
            if (end != std::string::npos) {
                std::string head = m_buffer.substr(0, end + 4);
                m_buffer.erase(0, end + 4);
                return head;
            }
            if (!fill(timeout)) return std::nullopt;
        }
    }

    // The next message; none when the connection closed or nothing came in time.
    std::optional<Frame> next(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        while (m_buffer.size() < 9 || m_buffer.size() < 9 + length()) {
            if (!fill(timeout)) return std::nullopt;
        }
        Frame frame;
        frame.type = static_cast<std::uint8_t>(m_buffer[0]);
        frame.seq = be(1);
        std::uint32_t size = length();
        frame.payload = m_buffer.substr(9, size);
        m_buffer.erase(0, 9 + size);
        return frame;
    }

    bool closed() const { return m_closed; }

    std::optional<Reply> ack(std::string const& id, std::uint32_t seq) const {
        return post(m_port, m_authorization, "/hub/desktop/stream/ack", nlohmann::json{{"id", id}, {"seq", seq}}.dump());
    }
    std::optional<Reply> input(nlohmann::json const& body) const {
        return post(m_port, m_authorization, "/hub/desktop/stream/input", body.dump());
    }

private:
    std::uint32_t be(std::size_t at) const {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(m_buffer[at + i]);
        return value;
    }
    std::uint32_t length() const { return m_buffer.size() >= 9 ? be(5) : 0; }

    bool fill(std::chrono::milliseconds timeout) {
        if (m_fd < 0) return false;
        pollfd waiting{m_fd, POLLIN, 0};
        if (::poll(&waiting, 1, static_cast<int>(timeout.count())) <= 0) return false;
        char buffer[65536];
        ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (got <= 0) {
            m_closed = true;
            return false;
        }
        m_buffer.append(buffer, static_cast<std::size_t>(got));
        return true;
    }

    int m_fd = -1;
    std::uint16_t m_port = 0;
    std::string m_authorization;
    std::string m_buffer;
    bool m_closed = false;
};

} // namespace stream_test
