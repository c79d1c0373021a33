#include "opencode/opencode.h"

#include "fetch/fetch.h"
#include "base/text.h"

#include <fmt/core.h>
#include <nlohmann/json.hpp>
#include "base/base64.h"

#include <algorithm>
#include <thread>

namespace opencode {
namespace {

constexpr std::size_t ERROR_BODY_CHARACTERS = 300;

enum class Directory { query, none };

std::string first_characters(std::string_view text, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t seen = 0; at < text.size() && seen < count; ++seen) {
        // The text is valid UTF-8 here: a lead byte tells the length.
        auto lead = static_cast<unsigned char>(text[at]);
        at += lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    }
    return std::string(text.substr(0, std::min(at, text.size())));
}

Result<nlohmann::json> request(Client const& client, std::string method, std::string_view path, Directory directory,
                               nlohmann::json const* body, std::chrono::milliseconds timeout) {
    fetch::Request request;
    request.method = std::move(method);
    std::string target = directory == Directory::query ? with_directory(path, client.directory) : std::string(path);
    request.url = client.base + target;
    request.headers.push_back({"Authorization", client.auth});
    if (body) {
        request.headers.push_back({"Content-Type", "application/json"});
        request.body = json::dump(*body);
    }
    request.timeout = timeout;
    auto answer = fetch::perform(request);
    if (!answer) {
        auto& failure = answer.error();
        if (failure.kind == fetch::Failure::Kind::too_big) return fail(failure.message);
        return fail(transport_error(failure.message));
    }
    if (answer->status >= 400) return fail(status_error(answer->status, answer->body));
    return read_json(base::lossy_utf8(answer->body));
}

} // namespace

Client client(ServerInfo const& server, std::string directory) {
    return Client{server.url, basic_auth(server), std::move(directory)};
}

std::string basic_auth(ServerInfo const& server) {
    std::string credentials = fmt::format("{}:{}", server.username, server.password);
    return "Basic " + base::base64(credentials);
}

std::string form_urlencode(std::string_view value) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size() * 3);
    for (char c : value) {
        auto byte = static_cast<unsigned char>(c);
        bool kept = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                    byte == '*' || byte == '-' || byte == '.' || byte == '_';
        if (kept) {
            out += c;
        } else if (byte == ' ') {
            out += '+';
        } else {
            out += '%';
            out += HEX[byte >> 4];
            out += HEX[byte & 15];
        }
    }
    return out;
}

std::string with_directory(std::string_view path, std::string_view directory) {
    char joiner = path.find('?') == std::string_view::npos ? '?' : '&';
    return fmt::format("{}{}directory={}", path, joiner, form_urlencode(directory));
}

Result<nlohmann::json> get(Client const& client, std::string_view path, Timeouts const& timeouts) {
    return request(client, "GET", path, Directory::query, nullptr, timeouts.get);
}

Result<nlohmann::json> post_json(Client const& client, std::string_view path, nlohmann::json const& body,
                                 Timeouts const& timeouts) {
    return request(client, "POST", path, Directory::query, &body, timeouts.post);
}

Result<nlohmann::json> put_json(Client const& client, std::string_view path, nlohmann::json const& body,
                                Timeouts const& timeouts) {
    return request(client, "PUT", path, Directory::none, &body, timeouts.put);
}

Result<nlohmann::json> remove(Client const& client, std::string_view path, Timeouts const& timeouts) {
    return request(client, "DELETE", path, Directory::none, nullptr, timeouts.remove);
}

nlohmann::json read_json(std::string_view body) {
    if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) return nullptr;
    auto parsed = json::parse(body);
    return parsed ? std::move(*parsed) : nlohmann::json();
}

Status wait_ready(Client const& client, std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    auto const deadline = Clock::now() + limit;
    fetch::Request request;
    request.url = client.base + "/path";
    request.headers.push_back({"Authorization", client.auth});
    std::string cause;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        request.timeout = std::clamp(left, std::chrono::milliseconds(1), READY_ATTEMPT_TIMEOUT);
        auto answer = fetch::perform(request);
        if (answer) return {};
        cause = answer.error().message;
        if (Clock::now() + std::chrono::milliseconds(100) >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return fail(transport_error(cause));
}

std::string transport_error(std::string_view cause) { return fmt::format("no se pudo hablar con opencode: {}", cause); }

std::string status_error(int status, std::string_view body) {
    return fmt::format("opencode respondió {}: {}", status, first_characters(base::lossy_utf8(body), ERROR_BODY_CHARACTERS));
}

} // namespace opencode
