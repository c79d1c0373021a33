#include "remote/remote.h"

#include "http/http.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <array>
#include <utility>

namespace remote {
namespace {

constexpr std::string_view ENTRY = "pwa.html";

bool is_file(std::string const& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Plain: not empty, not "." or "..", no drive ("C:") or share prefix, not starting with a dot alone.
bool plain_component(std::string_view component) {
    if (component.empty() || component == "." || component == "..") return false;
    if (component.find(':') != std::string_view::npos) return false;
    return true;
}

void text_reply(http::Exchange& exchange, int status, std::string_view text) {
    http::Response response;
    response.status = status;
    response.headers = {{"Content-Type", "text/plain; charset=UTF-8"}};
    response.body = std::string(text);
    (void)exchange.respond(std::move(response));
}

// Any read error counts, not only a failed open (istream would report a failed read as a short file).
std::optional<std::string> read_whole(std::string const& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string bytes;
    char chunk[65536];
    for (;;) {
        auto got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0) break;
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return bytes;
}

std::string_view last_component(std::string_view path) {
    auto slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

} // namespace

std::optional<std::string> pwa_dir(std::vector<std::string> const& candidates) {
    for (auto const& folder : candidates) {
        if (is_file(folder + "/" + std::string(ENTRY))) return folder;
    }
    return std::nullopt;
}

std::string pwa_relative_path(std::string_view path) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    if (path.empty()) return std::string(ENTRY);
    std::string_view rest = path;
    while (true) {
        auto end = rest.find_first_of("/\\");
        // Empty pieces ("a//b") are no components at all.
        auto component = rest.substr(0, end);
        if (!component.empty() && !plain_component(component)) return std::string(ENTRY);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return std::string(path);
}

std::string_view content_type(std::string_view file_name) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> TYPES{{
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"html", "text/html; charset=utf-8"},
        {"json", "application/json"},
        {"webmanifest", "application/manifest+json"},
        {"png", "image/png"},
        {"svg", "image/svg+xml"},
        {"ico", "image/x-icon"},
        {"ttf", "font/ttf"},
        {"woff2", "font/woff2"},
    }};
    auto name = last_component(file_name);
    auto dot = name.find_last_of('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    auto extension = name.substr(dot + 1);
    for (auto const& [known, type] : TYPES) {
        if (extension == known) return type;
    }
    return "application/octet-stream";
}

void serve_pwa(std::vector<std::string> const& candidates, http::Exchange& exchange, std::string_view path) {
    auto folder = pwa_dir(candidates);
    if (!folder) return text_reply(exchange, 503, "La app del celular no está compilada: corré npm run build:pwa");
    auto file = *folder + "/" + pwa_relative_path(path);
    if (!is_file(file)) file = *folder + "/" + std::string(ENTRY);
    auto bytes = read_whole(file);
    if (!bytes) return text_reply(exchange, 404, "no encontrado");
    auto name = last_component(file);
    http::Response response;
    response.headers = {{"Content-Type", std::string(content_type(name))},
                        {"Cache-Control", name == ENTRY || name == "sw.js" ? "no-cache" : "public, max-age=604800"}};
    response.body = std::move(*bytes);
    (void)exchange.respond(std::move(response));
}

} // namespace remote
