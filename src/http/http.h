#pragma once

// The embedded HTTP/1.1 server: one accept thread, one detached thread per connection,
// requests of a connection served in order, under the limits below. Beast stays inside src/http/.

#include "base/result.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace http {

struct Header {
    std::string name;
    std::string value;
};

class Request {
public:
    std::string_view method() const { return m_method; }
    // The raw request target as sent ("/a/b?x=1"), not decoded.
    std::string_view target() const { return m_target; }
    // 10 for HTTP/1.0, 11 for HTTP/1.1.
    int version() const { return m_version; }
    // Headers in the order received; names as sent.
    std::vector<Header> const& headers() const { return m_headers; }
    // First header of that name, compared without regard to ASCII case.
    std::optional<std::string_view> header(std::string_view name) const;
    std::string_view peer_address() const { return m_peer_address; }
    std::uint16_t peer_port() const { return m_peer_port; }
    std::string_view local_address() const { return m_local_address; }
    std::uint16_t local_port() const { return m_local_port; }

    std::string m_method;
    std::string m_target;
    int m_version = 11;
    std::vector<Header> m_headers;
    std::string m_peer_address;
    std::uint16_t m_peer_port = 0;
    std::string m_local_address;
    std::uint16_t m_local_port = 0;
};

struct Response {
    int status = 200;
    std::vector<Header> headers;
    std::string body;
};

// Whether the answer to `method` with `status` carries a body: never for HEAD, 1xx, 204 and 304.
bool answer_has_body(std::string_view method, int status);

// Why a request body could not be read.
struct BodyError {
    enum class Kind { too_large, malformed, timed_out, cut };
    Kind kind = Kind::malformed;
    std::string text;
    // 413 past the limit, 408 for a client that stopped sending, 400 for a body badly framed or cut short.
    int status() const;
};

template <class T>
using BodyResult = std::expected<T, BodyError>;

// A request body read piece by piece, for bodies that must not be held whole. Used on the handler's thread,
// within the handler.
class BodyReader {
public:
    virtual ~BodyReader() = default;
    // The declared length (0 for a request without a body); none for a chunked body.
    virtual std::optional<std::uint64_t> length() const = 0;
    // Waits for the next bytes of the body and puts as many as fit into `into` (not empty); 0 once the body
    // has ended.
    // Fails past the reader's limit, on bad framing, past the allowed silence, or when the peer goes away;
    // the connection then closes after the answer.
    virtual BodyResult<std::size_t> read(std::span<char> into) = 0;
};

// A streamed answer: chunked for HTTP/1.1, delimited by closing the connection for HTTP/1.0.
class BodyWriter {
public:
    virtual ~BodyWriter() = default;
    // Fails once the peer has gone; the caller then stops writing.
    virtual Status write(std::string_view bytes) = 0;
    // Ends the body (the last chunk); the connection is closed after a streamed answer.
    virtual Status finish() = 0;
    // Ends the answer early: the connection closes without the body's end (no last chunk; a reset for
    // HTTP/1.0, whose body ends with the connection), so the peer sees an incomplete transfer.
    virtual void abort() = 0;
};

class WebSocket {
public:
    virtual ~WebSocket() = default;
    // Blocks for the next text or binary message; fails when the connection closes.
    virtual Result<std::string> read() = 0;
    // Safe to call from any thread; messages keep the order of the calls.
    Status write_text(std::string_view message) { return write_text(message, {}); }
    // One message made of `head` and then `rest`, sent as they lie (never copied together).
    virtual Status write_text(std::string_view head, std::string_view rest) = 0;
    virtual void close() = 0;
    // Ends the connection at once, without the closing handshake: a write or read in progress fails (for a
    // peer that stopped reading, whom a close would wait for). Safe to call from any thread.
    virtual void abort() = 0;
};

// One request on its connection's thread. Answer it exactly once, by one of the four ways.
class Exchange {
public:
    virtual ~Exchange() = default;
    virtual Request const& request() const = 0;
    // The body's reader, asked for once and before the answer (its reads may go on after a buffered or
    // streamed answer); at most `limit` bytes in all. A declared length over the limit fails here, before
    // any of it is read. Sends "100 Continue" first when the client waits for it.
    virtual BodyResult<std::unique_ptr<BodyReader>> read_body_stream(std::size_t limit) = 0;
    // Reads the whole request body through read_body_stream.
    BodyResult<std::string> read_body(std::size_t limit);
    // For HEAD the head alone, with the length of `body`; the statuses without a body get neither.
    virtual Status respond(Response response) = 0;
    // For HEAD and the statuses without a body, the head alone: writes are dropped.
    virtual Result<std::unique_ptr<BodyWriter>> respond_stream(int status, std::vector<Header> headers) = 0;
    // Completes a WebSocket upgrade; fails with a text when the request is not one.
    virtual Result<std::unique_ptr<WebSocket>> accept_websocket() = 0;
    // Hands the connected socket over (any bytes read past the request head are returned with it);
    // the server no longer touches the connection. The descriptor is blocking and close-on-exec; write to it
    // with send(..., MSG_NOSIGNAL), as SIGPIPE is not ignored by the program.
    // The connection counts against the server's caps while `hold` lives: keep the whole value until the
    // descriptor is closed.
    struct Taken {
        int fd = -1;
        std::string pending;
        std::shared_ptr<void> hold;
    };
    virtual Result<Taken> take_socket() = 0;
};

using Handler = std::function<void(Exchange&)>;

// Reading a raw request target. Nothing is decoded unless asked.

// The path part: everything before "?" or "#".
std::string_view target_path(std::string_view target);
// The query part: between "?" and "#", without the "?"; empty when there is none.
std::string_view target_query(std::string_view target);

enum class Plus { keep, space };
// Decodes %XX escapes, and "+" as a space when asked (form-style queries). Fails on a truncated or
// non-hex escape.
Result<std::string> percent_decode(std::string_view text, Plus plus = Plus::keep);
// The decoded value of the first `name=value` pair of a query ("a=1&b=2"); "" for a bare `name`;
// nullopt when the name is absent or its value is badly escaped.
std::optional<std::string> query_value(std::string_view query, std::string_view name);

// Writes every byte to a socket taken over from the server within `limit` for the whole write (the pieces
// go out one after the other against one deadline). Fails with the system's text, ETIMEDOUT's past the
// deadline.
Status write_all(int fd, std::string_view bytes, std::chrono::milliseconds limit);
Status write_all(int fd, std::initializer_list<std::string_view> pieces, std::chrono::milliseconds limit);

// The phone's token, the one rule for every route that reads it: the first "Authorization" header's value
// with every leading "Bearer " (case as written) removed; a value without the scheme is taken whole; "" when
// there is no such header. Whoever checks the token after the phone server's gate reads it through this
// too, so what the gate let in is what they compare.
std::string presented_token(Request const& request);

// The headers every page this program hands out carries, whatever it answers: `content_security_policy`,
// no guessing of content types, and no address sent on to where its links lead.
std::vector<Header> page_headers(std::string_view content_security_policy);

// What one server lets its clients hold. At a cap, a new connection takes the place of the oldest one that
// has not sent its whole first request head (at the per-peer cap the same peer's, else one of the peer
// holding the most), which is closed without an answer; when every connection there is past its first head,
// the new one is closed as soon as it is accepted, before anything is read. Streams, WebSockets and taken
// sockets that a handler keeps are counted, but no deadline here applies to them, and they are never ended
// to make room.
struct Limits {
    // From the accept, or from a kept-alive connection's next first byte, to the end of the request head.
    // A head begun but unfinished then gets 408; a connection that sent nothing is closed silently.
    std::chrono::milliseconds head_time = std::chrono::seconds(10);
    // A kept-alive connection waiting for its next request is closed after this.
    std::chrono::milliseconds idle_time = std::chrono::seconds(60);
    // The longest silence while a request body is read; read_body fails past it.
    std::chrono::milliseconds body_time = std::chrono::seconds(60);
    std::size_t connections = 512; // open at once on this server
    std::size_t per_peer = 64;     // open at once from one peer address
    // A connection never holds a descriptor numbered this close to the soft limit. The kernel hands out
    // the lowest free number, so the top of the table stays free for the program's own files, terminals,
    // pipes and child processes whatever the clients do. The servers of the process that are accepting
    // share the descriptors below it: each holds at most its equal part of them.
    long descriptor_reserve = 256;
};

// Decides on the accept thread, before a byte is read and before the connection counts against any cap,
// whether a peer is served. A refused one gets `refusal` (with Connection: close) when the socket takes it
// at once, and is closed right away: it holds no thread and no place. `allows` runs on the accept thread,
// so it must answer at once.
struct PeerFilter {
    std::function<bool(std::string_view peer_address, std::string_view local_address)> allows;
    Response refusal;
};

struct Options {
    Limits limits;
    std::optional<PeerFilter> peers;
};

class Server {
public:
    // Binds and starts the accept thread. Fails with the system's text when the address can't be bound.
    static Result<std::unique_ptr<Server>> bind(std::string const& address, std::uint16_t port, Handler handler,
                                                Options options = {});
    ~Server();
    Server(Server const&) = delete;
    Server& operator=(Server const&) = delete;

    std::uint16_t port() const;
    // Ends the accept loop; connections already accepted go on until they end.
    void unblock();

    struct Impl;

private:
    explicit Server(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace http
