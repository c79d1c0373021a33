#pragma once

// A loopback client for the server tests: raw bytes in and out, with Beast's parser for whole answers.

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace http_test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

// Hands values from handler threads to the test; the wait only guards against a hang.
template <class T>
class Mailbox {
public:
    void push(T value) {
        {
            std::lock_guard lock(m_mutex);
            m_items.push_back(std::move(value));
        }
        m_ready.notify_all();
    }

    std::optional<T> pop() {
        std::unique_lock lock(m_mutex);
        if (!m_ready.wait_for(lock, std::chrono::seconds(20), [&] { return !m_items.empty(); })) return std::nullopt;
        T value = std::move(m_items.front());
        m_items.pop_front();
        return value;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<T> m_items;
};

class Client {
public:
    explicit Client(std::uint16_t port, std::string const& address = "127.0.0.1") {
        socket.connect(tcp::endpoint(asio::ip::make_address(address), port));
    }

    void send(std::string_view bytes) { asio::write(socket, asio::buffer(bytes.data(), bytes.size())); }

    // One whole answer; `head_only` for answers to HEAD.
    bhttp::response<bhttp::string_body> response(bool head_only = false) {
        bhttp::response_parser<bhttp::string_body> parser;
        parser.skip(head_only);
        parser.body_limit(16 << 20);
        bhttp::read(socket, buffer, parser);
        return parser.release();
    }

    // Everything up to the server's end of the connection, including what is already buffered.
    std::string rest() {
        std::string out = beast::buffers_to_string(buffer.data());
        buffer.consume(buffer.size());
        boost::system::error_code ec;
        char chunk[4096];
        for (;;) {
            auto const got = socket.read_some(asio::buffer(chunk), ec);
            out.append(chunk, got);
            if (ec) break;
        }
        return out;
    }

    // Reads until `needle` has arrived; returns what was read.
    std::string until(std::string_view needle) {
        std::string out;
        boost::system::error_code ec;
        char chunk[4096];
        while (out.find(needle) == std::string::npos) {
            auto const got = socket.read_some(asio::buffer(chunk), ec);
            out.append(chunk, got);
            if (ec) break;
        }
        return out;
    }

    // True when the server has closed its side and sent nothing more.
    bool at_end() {
        if (buffer.size() > 0) return false;
        boost::system::error_code ec;
        char byte;
        auto const got = socket.read_some(asio::buffer(&byte, 1), ec);
        return got == 0 && ec;
    }

    std::uint16_t local_port() const { return socket.local_endpoint().port(); }

    asio::io_context io;
    tcp::socket socket{io};
    beast::flat_buffer buffer;
};

} // namespace http_test
