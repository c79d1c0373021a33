#include "http/detail/connection.h"

#include "base/log.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>

#include <array>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace http::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

namespace {

constexpr std::string_view CLOSED_TEXT = "la conexión WebSocket está cerrada";

// The ways a WebSocket ends that are not worth telling apart to a caller.
bool is_end(error_code const& ec) {
    return ec == websocket::error::closed || ec == asio::error::eof || ec == asio::error::operation_aborted ||
           ec == asio::error::connection_reset || ec == asio::error::broken_pipe;
}

// Beast's stream allows one read and one write at a time but no concurrent calls from several threads,
// so every operation runs as an async operation on the stream's own I/O thread, and callers wait for it.
class WebSocketImpl final : public WebSocket {
public:
    explicit WebSocketImpl(std::shared_ptr<Slot> slot)
        : m_slot(std::move(slot)), m_work(asio::make_work_guard(m_io)), m_stream(m_io) {}

    ~WebSocketImpl() override {
        if (m_thread.joinable()) {
            // Calls still in flight end with an error instead of waiting on a stopped loop.
            asio::post(m_io, [this] {
                error_code ignored;
                m_stream.next_layer().close(ignored);
            });
            std::scoped_lock wait_for_calls(m_read_mutex, m_write_mutex);
        }
        m_work.reset();
        m_io.stop();
        if (m_thread.joinable()) m_thread.join();
    }

    // Takes over `fd` (closed with the stream whatever happens) and answers the upgrade request.
    Status accept(tcp const& protocol, int fd, beast::http::request_header<> const& head) {
        error_code ec;
        m_stream.next_layer().assign(protocol, fd, ec);
        if (ec) {
            ::close(fd);
            return fail(ec.message());
        }
        m_stream.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        m_stream.set_option(websocket::stream_base::decorator(
            [](websocket::response_type& response) { response.erase(beast::http::field::server); }));
        m_stream.accept(beast::http::request<beast::http::empty_body>(head), ec);
        if (ec) return fail("apertura de WebSocket rechazada: " + ec.message());
        m_stream.text(true);
        // Beast would cut every message into 4 KB frames: a browser takes each frame through its own hops
        // between processes, so a 256 KB message cost 64 of them. One frame per message.
        m_stream.auto_fragment(false);
        m_thread = std::thread([this] { run(); });
        return {};
    }

    Result<std::string> read() override {
        std::lock_guard lock(m_read_mutex);
        if (m_read_ended || m_closed.load()) return fail(std::string(CLOSED_TEXT));
        m_read_buffer.clear();
        auto const ec = on_io_thread([this](auto done) { m_stream.async_read(m_read_buffer, std::move(done)); });
        if (ec) {
            m_read_ended = true;
            if (m_closed.load() || is_end(ec)) return fail(std::string(CLOSED_TEXT));
            return fail(ec.message());
        }
        return beast::buffers_to_string(m_read_buffer.data());
    }

    using WebSocket::write_text;

    Status write_text(std::string_view head, std::string_view rest) override {
        // Held while the frame is sent, so messages leave in the order the calls took the lock.
        std::lock_guard lock(m_write_mutex);
        if (m_write_ended) return fail(std::string(CLOSED_TEXT));
        auto const ec = on_io_thread([this, head, rest](auto done) {
            std::array<asio::const_buffer, 2> const parts{asio::buffer(head.data(), head.size()), asio::buffer(rest.data(), rest.size())};
            m_stream.async_write(parts, std::move(done));
        });
        if (ec) {
            m_write_ended = true;
            return fail(is_end(ec) ? std::string(CLOSED_TEXT) : ec.message());
        }
        return {};
    }

    void close() override {
        std::lock_guard lock(m_write_mutex);
        if (m_write_ended) return;
        m_write_ended = true;
        m_closed.store(true);
        auto const ec = on_io_thread([this](auto done) {
            m_stream.async_close(websocket::close_code::normal,
                                 [done = std::move(done)](error_code ec) mutable { done(ec, 0); });
        });
        if (ec && ec != websocket::error::closed)
            logging::debug(logging::Target::HTTP, "[http] websocket close: {}", ec.message());
    }

    void abort() override {
        m_closed.store(true);
        asio::post(m_io, [this] {
            error_code ignored;
            m_stream.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
            m_stream.next_layer().close(ignored);
        });
    }

private:
    void run() {
        try {
            m_io.run();
        } catch (std::exception const& e) {
            logging::warn(logging::Target::HTTP, "[http] websocket I/O failed: {}", e.what());
        }
    }

    // Starts an operation on the I/O thread and blocks until its handler has run.
    template <class Start>
    error_code on_io_thread(Start start) {
        std::promise<error_code> finished;
        auto result = finished.get_future();
        asio::post(m_io, [&start, &finished] {
            start([&finished](error_code ec, std::size_t) { finished.set_value(ec); });
        });
        return result.get();
    }

    std::shared_ptr<Slot> m_slot; // first: released after the stream has closed
    asio::io_context m_io;
    asio::executor_work_guard<asio::io_context::executor_type> m_work;
    websocket::stream<tcp::socket> m_stream;
    beast::flat_buffer m_read_buffer;
    std::mutex m_read_mutex;
    std::mutex m_write_mutex;
    std::atomic<bool> m_closed{false}; // close() was called: reads end as well
    bool m_read_ended = false;
    bool m_write_ended = false;
    std::thread m_thread;
};

} // namespace

bool is_websocket_upgrade(beast::http::request_header<> const& head) { return websocket::is_upgrade(head); }

Result<std::unique_ptr<WebSocket>> accept_websocket(Connection& connection,
                                                    beast::http::request_header<> const& head) {
    error_code ec;
    auto const protocol = connection.socket.local_endpoint(ec).protocol();
    if (ec) return fail(ec.message());
    int const fd = connection.socket.release(ec);
    if (ec) return fail(ec.message());
    // Clients wait for the handshake answer before sending frames, so nothing should be buffered here.
    if (connection.buffer.size() > 0)
        logging::debug(logging::Target::HTTP, "[http] dropped {} bytes sent before the WebSocket handshake",
                       connection.buffer.size());

    auto socket = std::make_unique<WebSocketImpl>(connection.slot);
    if (auto ok = socket->accept(protocol, fd, head); !ok) return fail(ok.error());
    return socket;
}

} // namespace http::detail
