#include "http/detail/connection.h"

#include "base/log.h"
#include "http/detail/socket.h"

#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <fmt/core.h>

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

namespace http::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using Clock = std::chrono::steady_clock;

// Every send goes through Asio, which passes MSG_NOSIGNAL on Linux, so a vanished peer is an error and
// not a SIGPIPE. The signal's disposition is left alone because child processes would inherit an ignore.

namespace {

constexpr std::uint32_t HEADER_LIMIT = 64 * 1024;
// The send buffer a streamed answer asks for (the kernel doubles it for its bookkeeping); what the kernel's
// own growing reaches at most by default, but from the first write.
constexpr int STREAM_SEND_BUFFER = 2 << 20;

using HeadParser = bhttp::request_parser<bhttp::empty_body>;
using BodyParser = bhttp::request_parser<bhttp::buffer_body>;

// The connection's socket for Beast's synchronous reads, each of which waits no later than a deadline:
// a fixed one (the whole request head) or one that moves with every piece (a body's allowed silence).
class TimedReader {
public:
    using executor_type = tcp::socket::executor_type;

    TimedReader(tcp::socket& socket, Clock::time_point deadline) : m_socket(socket), m_deadline(deadline) {}
    TimedReader(tcp::socket& socket, std::chrono::milliseconds silence) : m_socket(socket), m_silence(silence) {}

    executor_type get_executor() { return m_socket.get_executor(); }

    template <class Buffers>
    std::size_t read_some(Buffers const& buffers, error_code& ec) {
        auto const deadline = m_silence ? Clock::now() + *m_silence : m_deadline;
        if (!wait_readable(m_socket.native_handle(), deadline)) {
            ec = asio::error::timed_out;
            return 0;
        }
        return m_socket.read_some(buffers, ec);
    }

    template <class Buffers>
    std::size_t read_some(Buffers const& buffers) {
        error_code ec;
        auto const got = read_some(buffers, ec);
        if (ec) throw boost::system::system_error(ec);
        return got;
    }

private:
    tcp::socket& m_socket;
    Clock::time_point m_deadline{};
    std::optional<std::chrono::milliseconds> m_silence;
};

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The items of a comma-separated header value, trimmed; empty items are kept.
std::vector<std::string_view> list_items(std::string_view list) {
    std::vector<std::string_view> items;
    while (!list.empty()) {
        auto const comma = list.find(',');
        auto item = list.substr(0, comma);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
        items.push_back(item);
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return items;
}

bool has_token(std::string_view list, std::string_view token) {
    for (auto const item : list_items(list))
        if (iequals(item, token)) return true;
    return false;
}

// What Beast lets through but HTTP/1.1 refuses, as the status that answers it. Without a final "chunked"
// the body's end cannot be known, and taking it as no body would read the body as the next request (400);
// codings before "chunked" would reach the handler undone (501). Transfer-Encoding in HTTP/1.0 is faulty
// framing. Of two Host headers, which one the client meant is anyone's guess.
std::optional<int> framing_refusal(bhttp::request_header<> const& head) {
    std::size_t hosts = 0;
    bool coded = false;
    std::vector<std::string_view> codings;
    for (auto const& field : head) {
        if (field.name() == bhttp::field::host) {
            ++hosts;
        } else if (field.name() == bhttp::field::transfer_encoding) {
            coded = true;
            for (auto const item : list_items({field.value().data(), field.value().size()})) codings.push_back(item);
        }
    }
    if (hosts > 1) return 400;
    if (!coded) return std::nullopt;
    if (head.version() < 11) return 400;
    auto const chunked = std::count_if(codings.begin(), codings.end(), [](auto c) { return iequals(c, "chunked"); });
    if (codings.empty() || !iequals(codings.back(), "chunked") || chunked > 1) return 400;
    if (codings.size() > 1) return 501;
    return std::nullopt;
}

bool is_token_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Refuses what would let a header value start a new header or end the head early.
Status check_headers(std::vector<Header> const& headers) {
    for (auto const& h : headers) {
        bool ok = !h.name.empty();
        for (char c : h.name) ok = ok && is_token_char(c);
        for (char c : h.value) ok = ok && c != '\r' && c != '\n' && c != '\0';
        if (!ok) return fail("cabecera de respuesta no válida: " + h.name);
    }
    return {};
}

Status check_status(int status) {
    if (status < 100 || status > 999) return fail(fmt::format("código de estado no válido: {}", status));
    return {};
}

// Content-Length and Transfer-Encoding are the server's to write.
template <class Fields>
void fill_head(bhttp::header<false, Fields>& head, int version, int status, std::vector<Header> const& headers) {
    head.version(static_cast<unsigned>(version));
    head.result(static_cast<unsigned>(status));
    if (bhttp::int_to_status(static_cast<unsigned>(status)) == bhttp::status::unknown) head.reason("Unknown");
    for (auto const& h : headers) {
        if (iequals(h.name, "Content-Length") || iequals(h.name, "Transfer-Encoding")) continue;
        head.insert(h.name, h.value);
    }
}

bool asks_close(std::vector<Header> const& headers) {
    for (auto const& h : headers)
        if (iequals(h.name, "Connection") && has_token(h.value, "close")) return true;
    return false;
}

bool has_no_body(int status) { return !answer_has_body({}, status); }

void fill_address(tcp::endpoint const& endpoint, std::string& address, std::uint16_t& port) {
    address = address_text(endpoint);
    port = endpoint.port();
}

// How a streamed body is delimited on the wire.
enum class Framing { chunked, by_close, none };

class StreamWriter final : public BodyWriter {
public:
    StreamWriter(std::shared_ptr<Connection> connection, Framing framing)
        : m_connection(std::move(connection)), m_chunked(framing == Framing::chunked),
          m_bodiless(framing == Framing::none) {}

    Status write(std::string_view bytes) override {
        std::lock_guard lock(m_mutex);
        if (m_state != State::open) return fail(ended_text());
        if (bytes.empty() || m_bodiless) return {};
        // Catches a closed tab before the kernel would report it. A client that only half-closes counts as
        // gone too; browsers and EventSource clients never do that.
        if (peer_gone(m_connection->socket.native_handle())) return broken("el cliente cerró la conexión");
        error_code ec;
        if (m_chunked) {
            // The chunk's frame is written here rather than by Beast's make_chunk, which allocates for every
            // chunk: a large answer relayed piece by piece pays nothing but the copy into the socket.
            char size[2 * sizeof(std::size_t) + 2];
            auto const head = fmt::format_to_n(size, sizeof size, "{:x}\r\n", bytes.size()).size;
            std::array<asio::const_buffer, 3> const chunk{asio::buffer(size, head), asio::buffer(bytes.data(), bytes.size()),
                                                          asio::buffer("\r\n", 2)};
            asio::write(m_connection->socket, chunk, ec);
        } else {
            asio::write(m_connection->socket, asio::buffer(bytes.data(), bytes.size()), ec);
        }
        if (ec) return broken(ec.message());
        return {};
    }

    Status finish() override {
        std::lock_guard lock(m_mutex);
        if (m_state != State::open) return m_state == State::finished ? Status{} : fail(ended_text());
        m_state = State::finished;
        error_code ec;
        if (m_chunked) asio::write(m_connection->socket, bhttp::make_chunk_last(), ec);
        error_code ignored;
        m_connection->socket.shutdown(tcp::socket::shutdown_send, ignored);
        m_connection->socket.close(ignored);
        if (ec) return fail(ec.message());
        return {};
    }

    void abort() override {
        std::lock_guard lock(m_mutex);
        if (m_state != State::open) return;
        m_state = State::broken;
        error_code ignored;
        // Without chunks a plain close would look like the body's end. An answer without a body is whole
        // with its head, and a reset could cost the peer that head.
        if (!m_chunked && !m_bodiless) m_connection->socket.set_option(asio::socket_base::linger(true, 0), ignored);
        else m_connection->socket.shutdown(tcp::socket::shutdown_send, ignored);
        m_connection->socket.close(ignored);
    }

private:
    enum class State { open, finished, broken };

    Status broken(std::string text) {
        m_state = State::broken;
        error_code ignored;
        m_connection->socket.close(ignored);
        return fail(std::move(text));
    }

    std::string ended_text() const {
        return m_state == State::finished ? "la respuesta ya terminó" : "el cliente cerró la conexión";
    }

    std::shared_ptr<Connection> m_connection;
    bool m_chunked;
    bool m_bodiless;
    std::mutex m_mutex;
    State m_state = State::open;
};

enum class Answer { none, buffered, streamed, websocket, taken };

class ExchangeImpl final : public Exchange {
public:
    ExchangeImpl(std::shared_ptr<Connection> connection, HeadParser& head, Request request)
        : m_connection(std::move(connection)), m_head(head), m_request(std::move(request)),
          m_body_pending(!head.is_done()), m_keep_alive(head.get().keep_alive()) {}

    Request const& request() const override { return m_request; }

    BodyResult<std::unique_ptr<BodyReader>> read_body_stream(std::size_t limit) override {
        if (m_answer != Answer::none) return std::unexpected(BodyError{BodyError::Kind::cut, "la petición ya fue respondida"});
        if (m_body_read) return std::unexpected(BodyError{BodyError::Kind::cut, "el cuerpo ya fue leído"});
        m_body_read = true;
        if (!m_body_pending) return std::make_unique<Reader>(*this, std::uint64_t{0});
        m_limit = limit;
        auto const length = m_head.content_length();
        if (length && *length > limit) return body_failed(BodyError::Kind::too_large);
        auto const expect = m_request.header("Expect");
        if (m_request.version() == 11 && expect && iequals(*expect, "100-continue")) {
            static constexpr std::string_view CONTINUE = "HTTP/1.1 100 Continue\r\n\r\n";
            error_code ec;
            asio::write(m_connection->socket, asio::buffer(CONTINUE.data(), CONTINUE.size()), ec);
            if (ec) return body_failed(BodyError::Kind::cut);
        }
        m_body.emplace(std::move(m_head));
        m_body->body_limit(limit);
        return std::make_unique<Reader>(*this, length ? std::optional<std::uint64_t>(*length) : std::nullopt);
    }

    Status respond(Response response) override {
        if (m_answer != Answer::none) return fail("la petición ya fue respondida");
        if (auto ok = check_status(response.status); !ok) return ok;
        if (auto ok = check_headers(response.headers); !ok) return ok;
        m_answer = Answer::buffered;
        m_keep_after = m_keep_alive && !m_broken && !m_body_pending && !asks_close(response.headers);

        bhttp::response<bhttp::string_body> message;
        fill_head(message.base(), m_request.version(), response.status, response.headers);
        message.keep_alive(m_keep_after);
        if (!has_no_body(response.status)) {
            message.content_length(response.body.size());
            message.body() = std::move(response.body);
        }
        error_code ec;
        if (m_request.method() == "HEAD") {
            bhttp::response_serializer<bhttp::string_body> serializer(message);
            bhttp::write_header(m_connection->socket, serializer, ec);
        } else {
            bhttp::write(m_connection->socket, message, ec);
        }
        if (ec) {
            m_keep_after = false;
            return fail(ec.message());
        }
        return {};
    }

    Result<std::unique_ptr<BodyWriter>> respond_stream(int status, std::vector<Header> headers) override {
        if (m_answer != Answer::none) return fail("la petición ya fue respondida");
        if (auto ok = check_status(status); !ok) return fail(ok.error());
        if (auto ok = check_headers(headers); !ok) return fail(ok.error());
        m_answer = Answer::streamed;
        // HTTP/1.0 has no chunked coding: its body ends where the connection does.
        auto const framing = !answer_has_body(m_request.method(), status) ? Framing::none
                             : m_request.version() >= 11                  ? Framing::chunked
                                                                          : Framing::by_close;
        bhttp::response<bhttp::empty_body> message;
        // A relayed answer is written as it comes, each write blocking until the socket takes it; from the
        // kernel's small first buffer, growing it on its own, a 20 MB answer took half again as long as
        // opencode's own. The system's cap still holds (net.core.wmem_max).
        int const send_buffer = STREAM_SEND_BUFFER;
        ::setsockopt(m_connection->socket.native_handle(), SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
        fill_head(message.base(), m_request.version(), status, headers);
        if (framing == Framing::chunked) message.chunked(true);
        message.keep_alive(false);
        error_code ec;
        bhttp::response_serializer<bhttp::empty_body> serializer(message);
        bhttp::write_header(m_connection->socket, serializer, ec);
        if (ec) return fail(ec.message());
        return std::make_unique<StreamWriter>(m_connection, framing);
    }

    Result<std::unique_ptr<WebSocket>> accept_websocket() override {
        if (m_answer != Answer::none) return fail("la petición ya fue respondida");
        auto const& head = m_body ? m_body->get().base() : m_head.get().base();
        if (!is_websocket_upgrade(head)) return fail("la petición no es una apertura de WebSocket");
        m_answer = Answer::websocket;
        return detail::accept_websocket(*m_connection, head);
    }

    Result<Taken> take_socket() override {
        if (m_answer != Answer::none) return fail("la petición ya fue respondida");
        m_answer = Answer::taken;
        error_code ec;
        int const fd = m_connection->socket.release(ec);
        if (ec) return fail(ec.message());
        std::string error;
        if (!set_blocking(fd, error)) {
            ::close(fd);
            return fail(error);
        }
        Taken taken{fd, beast::buffers_to_string(m_connection->buffer.data()), m_connection->slot};
        m_connection->buffer.consume(m_connection->buffer.size());
        return taken;
    }

    Answer answer() const { return m_answer; }
    bool keep_after() const { return m_keep_after; }
    bool broken() const { return m_broken; }

private:
    class Reader final : public BodyReader {
    public:
        Reader(ExchangeImpl& exchange, std::optional<std::uint64_t> length) : m_exchange(exchange), m_length(length) {}
        std::optional<std::uint64_t> length() const override { return m_length; }
        BodyResult<std::size_t> read(std::span<char> into) override { return m_exchange.read_piece(into); }

    private:
        ExchangeImpl& m_exchange;
        std::optional<std::uint64_t> m_length;
    };

    BodyResult<std::size_t> read_piece(std::span<char> into) {
        if (m_failure) return std::unexpected(*m_failure);
        if (!m_body_pending) return 0;
        // An answer may go out before the whole body is read (a proxied one, say), as long as the server
        // still owns the socket.
        if (m_answer == Answer::websocket || m_answer == Answer::taken)
            return std::unexpected(BodyError{BodyError::Kind::cut, "la conexión ya no es del servidor"});
        if (into.empty()) return 0;
        auto& body = m_body->get().body();
        TimedReader reader(m_connection->socket, m_connection->shared->options.limits.body_time);
        // A chunk's head alone gives no bytes: read on until some come or the body ends.
        for (;;) {
            body.data = into.data();
            body.size = into.size();
            body.more = true;
            error_code ec;
            bhttp::read_some(reader, m_connection->buffer, *m_body, ec);
            if (ec == bhttp::error::need_buffer) ec = {};
            if (ec == bhttp::error::body_limit) return body_failed(BodyError::Kind::too_large);
            if (ec == asio::error::timed_out) return body_failed(BodyError::Kind::timed_out);
            if (ec == bhttp::error::partial_message || ec == bhttp::error::end_of_stream ||
                ec == asio::error::eof)
                return body_failed(BodyError::Kind::cut);
            if (ec && ec.category() == bhttp::make_error_code(bhttp::error::bad_chunk).category())
                return body_failed(BodyError::Kind::malformed);
            if (ec) return body_failed(BodyError::Kind::cut);
            auto const got = into.size() - body.size;
            if (m_body->is_done()) m_body_pending = false;
            if (got > 0 || !m_body_pending) return got;
        }
    }

    std::unexpected<BodyError> body_failed(BodyError::Kind kind) {
        m_broken = true;
        BodyError error{kind, {}};
        switch (kind) {
        case BodyError::Kind::too_large: error.text = fmt::format("el cuerpo supera el límite de {} bytes", m_limit); break;
        case BodyError::Kind::malformed: error.text = "el cuerpo está mal formado"; break;
        case BodyError::Kind::timed_out: error.text = "el cliente dejó de enviar el cuerpo"; break;
        case BodyError::Kind::cut: error.text = "la conexión se cortó antes del final del cuerpo"; break;
        }
        m_failure = error;
        return std::unexpected(std::move(error));
    }

    std::shared_ptr<Connection> m_connection;
    HeadParser& m_head;
    std::optional<BodyParser> m_body;
    Request m_request;
    Answer m_answer = Answer::none;
    bool m_body_pending;
    bool m_body_read = false;
    bool m_keep_alive;
    bool m_keep_after = false;
    bool m_broken = false;
    std::size_t m_limit = 0;
    std::optional<BodyError> m_failure;
};

// For requests that never reached a handler, and handlers that gave no answer.
void answer_error(Connection& connection, int version, int status) {
    bhttp::response<bhttp::empty_body> message;
    fill_head(message.base(), version, status, {});
    message.content_length(0);
    message.keep_alive(false);
    error_code ignored;
    bhttp::write(connection.socket, message, ignored);
}

void close_lingering(Connection& connection) {
    connection.shared->settle(*connection.slot);
    error_code ignored;
    int const fd = connection.socket.release(ignored);
    if (!ignored) linger_close(fd);
}

Request make_request(bhttp::request_header<> const& head, tcp::socket& socket) {
    Request request;
    request.m_method = std::string(head.method_string());
    request.m_target = std::string(head.target());
    request.m_version = static_cast<int>(head.version());
    for (auto const& field : head) request.m_headers.push_back({std::string(field.name_string()), std::string(field.value())});
    error_code ec;
    if (auto const peer = socket.remote_endpoint(ec); !ec) fill_address(peer, request.m_peer_address, request.m_peer_port);
    if (auto const local = socket.local_endpoint(ec); !ec) fill_address(local, request.m_local_address, request.m_local_port);
    return request;
}

void serve_requests(std::shared_ptr<Connection> const& connection, Handler const& handler, Clock::time_point accepted) {
    auto const& limits = connection->shared->options.limits;
    auto head_deadline = accepted + limits.head_time;
    for (bool first = true;; first = false) {
        if (!first) {
            // Kept alive: the next request may be slow to begin, then has the whole head time from its start.
            if (connection->buffer.size() == 0 &&
                !wait_readable(connection->socket.native_handle(), Clock::now() + limits.idle_time))
                return;
            head_deadline = Clock::now() + limits.head_time;
        }
        HeadParser parser;
        parser.header_limit(HEADER_LIMIT);
        // The body limit is the handler's choice, made in read_body.
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        error_code ec;
        TimedReader reader(connection->socket, head_deadline);
        bhttp::read_header(reader, connection->buffer, parser, ec);
        if (ec == asio::error::timed_out) {
            // A request that began gets its answer; a connection that never spoke just ends.
            if (connection->buffer.size() == 0 && !parser.got_some()) return;
            answer_error(*connection, 11, 408);
            return close_lingering(*connection);
        }
        if (ec == bhttp::error::header_limit) {
            answer_error(*connection, 11, 431);
            return close_lingering(*connection);
        }
        if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message) return;
        if (ec && ec.category() == bhttp::make_error_code(bhttp::error::bad_version).category()) {
            answer_error(*connection, 11, 400);
            return close_lingering(*connection);
        }
        if (ec) return; // the peer went away or reset
        // Ended meanwhile to make room for a newer connection.
        if (first && !connection->shared->settle(*connection->slot)) return;

        // Beast accepts only HTTP/1.0 and 1.1; any other version was a parse error above.
        auto const& head = parser.get().base();
        if (auto const refusal = framing_refusal(head)) {
            answer_error(*connection, 11, *refusal);
            return close_lingering(*connection);
        }

        ExchangeImpl exchange(connection, parser, make_request(head, connection->socket));
        try {
            handler(exchange);
        } catch (std::exception const& e) {
            logging::warn(logging::Target::HTTP, "[http] handler failed: {}", e.what());
        } catch (...) {
            logging::warn(logging::Target::HTTP, "[http] handler failed");
        }

        switch (exchange.answer()) {
        case Answer::none:
            answer_error(*connection, static_cast<int>(head.version()), 500);
            return close_lingering(*connection);
        case Answer::buffered:
            if (!exchange.keep_after()) return close_lingering(*connection);
            break;
        case Answer::streamed:   // the body writer owns the socket's end
        case Answer::websocket:  // the socket moved to the WebSocket
        case Answer::taken:      // the socket belongs to the caller
            return;
        }
    }
}

} // namespace

Connection::~Connection() {
    shared->settle(*slot);
    if (!socket.is_open()) return;
    error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    socket.close(ignored);
}

std::string whole_answer(Response const& response) {
    bhttp::response<bhttp::string_body> message;
    fill_head(message.base(), 11, response.status, response.headers);
    message.keep_alive(false);
    message.content_length(response.body.size());
    message.body() = response.body;
    std::ostringstream out;
    out << message;
    return std::move(out).str();
}

std::string address_text(tcp::endpoint const& endpoint) {
    auto ip = endpoint.address();
    // A dual-stack listener sees IPv4 peers as ::ffff:a.b.c.d; callers compare plain IPv4 text.
    if (ip.is_v6() && ip.to_v6().is_v4_mapped()) ip = ip.to_v6().to_v4();
    return ip.to_string();
}

void serve(int fd, std::shared_ptr<Slot> slot, Clock::time_point accepted) {
    try {
        auto connection = std::make_shared<Connection>(std::move(slot));
        sockaddr_storage local{};
        socklen_t length = sizeof local;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
        error_code ec;
        connection->socket.assign(local.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), fd, ec);
        if (ec) {
            connection->shared->settle(*connection->slot);
            ::close(fd);
            return;
        }
        serve_requests(connection, connection->shared->handler, accepted);
    } catch (std::exception const& e) {
        logging::warn(logging::Target::HTTP, "[http] connection failed: {}", e.what());
    }
}

} // namespace http::detail
