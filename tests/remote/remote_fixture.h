#pragma once

// Phone access in its own temporary home: a RemoteState made by remote::init from a remote.json the test
// writes, with a free port, and a raw client that can pick its source address.

#include "proc/test_home.h"
#include "remote/free_port.h"
#include "http/http.h"
#include "remote/remote.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace remote_test {

using proc_test::slurp;
using proc_test::write_file;

struct Reply {
    int status = 0;
    std::string head; // status line and headers, lower-cased names kept as sent
    std::string body; // as received (chunked framing left in place)
    std::optional<std::string> header(std::string const& name) const {
        auto at = head.find("\r\n" + name + ": ");
        if (at == std::string::npos) return std::nullopt;
        auto start = at + name.size() + 4;
        return head.substr(start, head.find("\r\n", start) - start);
    }
};

// One HTTP/1.0-style exchange (the server closes after the answer): from `source` (any when empty) to
// `destination`:`port`. Works for IPv4 and IPv6 literals.
inline std::optional<Reply> exchange(std::string const& destination, std::uint16_t port, std::string const& request,
                                     std::string const& source = {}) {
    bool v6 = destination.find(':') != std::string::npos;
    int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return std::nullopt;
    auto fill = [&](std::string const& text, std::uint16_t p, sockaddr_storage& out) -> socklen_t {
        if (v6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&out);
            a->sin6_family = AF_INET6;
            a->sin6_port = htons(p);
            inet_pton(AF_INET6, text.c_str(), &a->sin6_addr);
            return sizeof(sockaddr_in6);
        }
        auto* a = reinterpret_cast<sockaddr_in*>(&out);
        a->sin_family = AF_INET;
        a->sin_port = htons(p);
        inet_pton(AF_INET, text.c_str(), &a->sin_addr);
        return sizeof(sockaddr_in);
    };
    sockaddr_storage address{};
    if (!source.empty()) {
        auto length = fill(source, 0, address);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
            ::close(fd);
            return std::nullopt;
        }
    }
    address = {};
    auto length = fill(destination, port, address);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string all;
    char chunk[65536];
    for (;;) {
        auto got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0) break;
        all.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fd);
    auto end = all.find("\r\n\r\n");
    if (end == std::string::npos) return std::nullopt;
    Reply reply;
    reply.head = all.substr(0, end + 2);
    reply.body = all.substr(end + 4);
    reply.status = std::stoi(all.substr(9, 3));
    return reply;
}

// A GET with HTTP/1.0 so that answers come whole and the connection closes.
inline std::string get(std::string const& target, std::string const& extra_headers = {}) {
    return "GET " + target + " HTTP/1.0\r\nHost: x\r\n" + extra_headers + "\r\n";
}

class RemoteFixture : public proc_test::TempHome {
protected:
    std::filesystem::path app_folder() const { return root() / "app"; }
    std::filesystem::path config_path() const { return app_folder() / "remote.json"; }

    remote::Environment environment() const {
        remote::Environment environment;
        auto folder = app_folder();
        environment.app_file = [folder](std::string_view name) -> std::optional<std::string> {
            std::filesystem::create_directories(folder);
            return (folder / std::string(name)).string();
        };
        environment.pwa_candidates = [this] { return pwa_candidates; };
        return environment;
    }

    // Writes remote.json enabled on a free port with `token`, and starts phone access.
    std::shared_ptr<remote::RemoteState> start(std::string const& token, bool enabled = true,
                                               remote::Environment base = {}) {
        // Whatever the test sets wins; the folder and the page candidates come from the fixture otherwise.
        auto env = std::move(base);
        auto defaults = environment();
        if (!env.app_file) env.app_file = defaults.app_file;
        if (!env.pwa_candidates) env.pwa_candidates = defaults.pwa_candidates;
        // A port free a moment ago can be taken by another suite's client before the bind: pick again then.
        for (int attempt = 0;; ++attempt) {
            port = free_port();
            write_file(config_path(), "{\"enabled\": " + std::string(enabled ? "true" : "false") +
                                          ", \"port\": " + std::to_string(port) + ", \"token\": \"" + token + "\"}");
            auto state = remote::init(env);
            if (!enabled) return state;
            if (remote::start_server(state) || attempt == 4) return state; // a no-op when init started it
            remote::stop_server(*state);
        }
    }

    std::uint16_t port = 0;
    std::vector<std::string> pwa_candidates;
};

} // namespace remote_test
