// The phone web app's files (the dist-pwa folder) for every path outside "/oc/" and "/hub/", with their
// content types and precompressed copies.

#include "remote/remote.h"

#include "fs/fs.h"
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

// The phone keeps its token in its own storage, so a script that got into the page could take it: only the
// app's own files run, nothing loads from anywhere else, no frame may hold it. Styles come only from its
// style sheets (React's style props go through the CSSOM, which the policy does not limit). Pictures of the
// screen are blob: addresses, and answers may show data: images.
constexpr std::string_view CONTENT_SECURITY_POLICY =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' blob: data:; media-src 'self' blob:; "
    "connect-src 'self'; worker-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; "
    "frame-src 'none'; frame-ancestors 'none'";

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
    response.headers = http::page_headers(CONTENT_SECURITY_POLICY);
    response.headers.push_back({"Content-Type", "text/plain; charset=UTF-8"});
    response.body = std::string(text);
    (void)exchange.respond(std::move(response));
}

// The phone app's files are small; a bigger one is not one of its own.
constexpr std::uint64_t SERVED_FILE_LIMIT = std::uint64_t{64} << 20;

std::optional<std::string> read_whole(std::string const& path) {
    auto bytes = fs::read_limited(path, SERVED_FILE_LIMIT, nullptr);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

std::string_view last_component(std::string_view path) {
    auto slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool ends_with(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool same_letters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Whether an Accept-Encoding value takes `coding`: listed by name (or "*") without a weight of zero.
bool accepts(std::string_view header, std::string_view coding) {
    while (!header.empty()) {
        auto comma = header.find(',');
        auto item = header.substr(0, comma);
        header = comma == std::string_view::npos ? std::string_view{} : header.substr(comma + 1);
        auto semicolon = item.find(';');
        auto name = trim(item.substr(0, semicolon));
        if (!same_letters(name, coding) && name != "*") continue;
        if (semicolon == std::string_view::npos) return true;
        auto weight = trim(item.substr(semicolon + 1));
        if (weight.size() < 2 || (weight[0] != 'q' && weight[0] != 'Q') || weight[1] != '=') return true;
        weight = trim(weight.substr(2));
        return weight.find_first_not_of("0.") != std::string_view::npos;
    }
    return false;
}

// The build leaves a Brotli (".br") and a gzip (".gz") copy beside each text file of the app: a phone on a
// mobile network takes the smallest one it accepts. The names served stay those of the plain files.
bool has_copies(std::string_view name) {
    for (std::string_view ext : {".js", ".mjs", ".css", ".html", ".svg", ".json", ".webmanifest"})
        if (ends_with(name, ext)) return true;
    return false;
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
    auto name = last_component(file);
    std::optional<std::string> bytes;
    std::string_view encoding;
    if (has_copies(name)) {
        auto accepted = exchange.request().header("Accept-Encoding").value_or("");
        for (auto [coding, suffix] : {std::pair<std::string_view, std::string_view>{"br", ".br"}, {"gzip", ".gz"}}) {
            if (!accepts(accepted, coding) || !is_file(file + std::string(suffix))) continue;
            bytes = read_whole(file + std::string(suffix));
            if (bytes) {
                encoding = coding;
                break;
            }
        }
    }
    if (!bytes) bytes = read_whole(file);
    if (!bytes) return text_reply(exchange, 404, "no encontrado");
    http::Response response;
    response.headers = http::page_headers(CONTENT_SECURITY_POLICY);
    response.headers.push_back({"Content-Type", std::string(content_type(name))});
    response.headers.push_back({"Cache-Control", name == ENTRY || name == "sw.js" ? "no-cache" : "public, max-age=604800"});
    if (has_copies(name)) response.headers.push_back({"Vary", "Accept-Encoding"});
    if (!encoding.empty()) response.headers.push_back({"Content-Encoding", std::string(encoding)});
    response.body = std::move(*bytes);
    (void)exchange.respond(std::move(response));
}

} // namespace remote
