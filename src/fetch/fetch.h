#pragma once

// The program's one HTTP client (libcurl): whole answers with a size cap, or bodies streamed piece by
// piece; TLS checked against the system's CA store, or against the bundle CURL_CA_BUNDLE names when set.
// Every call uses a fresh handle and connection, so nothing carries over from one call to the next.
// Blocking; any thread. curl stays inside src/fetch/.

#include "base/result.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fetch {

struct Header {
    std::string name;
    std::string value;
};

// The addresses to connect to for a host and port of the URL, taken instead of a name lookup, so that
// what a caller checked is what is reached. Numeric IPv4 or IPv6 addresses, without brackets.
struct Pin {
    std::string host;
    std::uint16_t port = 0;
    std::vector<std::string> addresses;
};

// A body produced while it is sent, for bodies too large to hold.
struct Upload {
    std::optional<std::uint64_t> length; // sent as Content-Length when known, chunked otherwise
    // Puts the next bytes into `into`, at least one; 0 once the body has ended; none aborts the request
    // (Kind::aborted).
    std::function<std::optional<std::size_t>(std::span<char> into)> read;
};

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<Header> headers;
    std::optional<std::string> body;                  // sent as it is
    std::optional<Upload> upload;                     // instead of `body`
    // The whole request, connecting included; none: no limit. With an upload the clock starts again with
    // each piece it gives, so the source's own pace never counts against the server.
    std::optional<std::chrono::milliseconds> timeout;
    // Until the first line of the answer's head; none: no limit. For long streams whose server may take a
    // connection and never answer it.
    std::optional<std::chrono::milliseconds> head_timeout;
    // Asked about once a second while the transfer runs, also while nothing arrives; false ends it as
    // Kind::aborted. For streams that must end when something else changes.
    std::function<bool()> keep_going;
    std::optional<std::string> ca_file;               // instead of the system's CA store (tests)
    std::optional<Pin> pin;
};

struct Response {
    int status = 0;
    std::vector<Header> headers;
    std::string body; // bytes as received
    bool truncated = false; // the body was cut at the limit
};

// What went wrong before a whole answer arrived.
struct Failure {
    enum class Kind { transport, too_big, aborted } kind = Kind::transport;
    std::string message; // curl's description, or the limit's text
    // For too_big and aborted: the answer so far (status, headers, the body read before the stop).
    std::optional<Response> partial;
};

template <class T>
using Outcome = std::expected<T, Failure>;

// How much of a body to keep.
struct BodyLimit {
    std::size_t bytes = 10 * 1024 * 1024;
    // Bodies of answers with this status or above are cut silently at `error_bytes` (an error text needs
    // only their start); below it, more than `bytes` fails as too_big.
    int error_status = 400;
    std::size_t error_bytes = 64 * 1024;
};

// Sends the request and reads the whole answer. Any HTTP status is a response, not a failure.
Outcome<Response> perform(Request const& request, BodyLimit const& limit = {});

// Streams the body: `on_head` once with the status and headers (a false return aborts), then `on_data`
// with each piece as it arrives (false aborts). Answers the head when the body ended, or the failure
// (an abort answers Kind::aborted with the head in `partial`).
using OnHead = std::function<bool(int status, std::vector<Header> const& headers)>;
using OnData = std::function<bool(std::string_view piece)>;
Outcome<Response> stream(Request const& request, OnHead on_head, OnData on_data);

} // namespace fetch
