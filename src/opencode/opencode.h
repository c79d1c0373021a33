#pragma once

// The opencode HTTP client: every part of the program that calls opencode's API builds its requests
// here, from the connection record the core hands out. Each call stands alone (fresh connection).

#include "base/result.h"
#include "json/json.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <string>
#include <string_view>

namespace opencode {

// The connection record of the running opencode server.
struct ServerInfo {
    std::string url;      // "http://127.0.0.1:<port>", no trailing slash
    std::string username; // "opencode"
    std::string password; // 32 lower-case hex digits, fresh at every start; never log it
    std::string worktree; // the current project folder, "" when none is known
    bool operator==(ServerInfo const&) const = default;
};

// A request context, made per use.
struct Client {
    std::string base;      // the server url
    std::string auth;      // the Authorization header's value
    std::string directory; // the project folder the requests are about; may be empty
};

// Whole-request limits, from connecting to the last byte of the answer.
struct Timeouts {
    std::chrono::milliseconds get{std::chrono::seconds(30)};
    std::chrono::milliseconds post{std::chrono::seconds(60)};
    std::chrono::milliseconds put{std::chrono::seconds(30)};
    std::chrono::milliseconds remove{std::chrono::seconds(30)};
};

Client client(ServerInfo const& server, std::string directory);

// "Basic " and the standard base64 of "<username>:<password>".
std::string basic_auth(ServerInfo const& server);

// Form encoding of a query value: space as "+", A-Z a-z 0-9 * - . _ kept, every other byte as %XX.
std::string form_urlencode(std::string_view value);

// `path` with the pair directory=<folder> appended after any query it already has.
std::string with_directory(std::string_view path, std::string_view directory);

// The four verbs. GET and POST carry the "directory" query, PUT and DELETE do not. A status below 400
// answers the body as JSON (read_json: an empty or non-JSON body is null). Errors:
// "opencode respondió <status>: <the body's first 300 characters>" for a status of 400 or more,
// "no se pudo hablar con opencode: <cause>" when no answer came (refused, time-out, ...), or the
// reading failure's own text (a body over 10 MiB).
Result<nlohmann::json> get(Client const& client, std::string_view path, Timeouts const& timeouts = {});
Result<nlohmann::json> post_json(Client const& client, std::string_view path, nlohmann::json const& body,
                                 Timeouts const& timeouts = {});
Result<nlohmann::json> put_json(Client const& client, std::string_view path, nlohmann::json const& body,
                                Timeouts const& timeouts = {});
// DELETE.
Result<nlohmann::json> remove(Client const& client, std::string_view path, Timeouts const& timeouts = {});

inline constexpr std::chrono::milliseconds READY_ATTEMPT_TIMEOUT = std::chrono::seconds(5);

// Waits until a freshly started opencode answers a cheap GET (any status counts), each attempt limited
// to READY_ATTEMPT_TIMEOUT, for at most `limit`. Fails with "no se pudo hablar con opencode: <cause>" of
// the last attempt.
Status wait_ready(Client const& client, std::chrono::milliseconds limit);

// null for an empty, blank or unparsable text; never fails.
nlohmann::json read_json(std::string_view body);

// The two error forms, for callers that make their own requests (proxy, event stream).
std::string transport_error(std::string_view cause);
std::string status_error(int status, std::string_view body);

} // namespace opencode

template <>
struct json::Describe<opencode::ServerInfo> {
    static constexpr std::string_view name = "ServerInfo";
    static constexpr auto fields = std::make_tuple(
        json::field("url", &opencode::ServerInfo::url), json::field("username", &opencode::ServerInfo::username),
        json::field("password", &opencode::ServerInfo::password),
        json::field("worktree", &opencode::ServerInfo::worktree));
};
