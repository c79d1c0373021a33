#include "http/http.h"

namespace http {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

constexpr std::size_t READ_PIECE = 64 * 1024;

} // namespace

std::optional<std::string_view> Request::header(std::string_view name) const {
    for (auto const& h : m_headers)
        if (iequals(h.name, name)) return std::string_view(h.value);
    return std::nullopt;
}

std::string presented_token(Request const& request) {
    auto value = request.header("Authorization");
    if (!value) return {};
    std::string_view token = *value;
    while (token.starts_with("Bearer ")) token.remove_prefix(7);
    return std::string(token);
}

std::vector<Header> page_headers(std::string_view content_security_policy) {
    return {{"Content-Security-Policy", std::string(content_security_policy)},
            {"X-Content-Type-Options", "nosniff"},
            {"Referrer-Policy", "no-referrer"}};
}

bool answer_has_body(std::string_view method, int status) {
    return method != "HEAD" && status / 100 != 1 && status != 204 && status != 304;
}

int BodyError::status() const {
    switch (kind) {
    case Kind::too_large: return 413;
    case Kind::timed_out: return 408;
    case Kind::malformed:
    case Kind::cut: return 400;
    }
    return 400;
}

BodyResult<std::string> Exchange::read_body(std::size_t limit) {
    auto reader = read_body_stream(limit);
    if (!reader) return std::unexpected(std::move(reader.error()));
    // Grown as it arrives, not to the declared length, so a body that fails early costs only what came.
    std::string body;
    char piece[READ_PIECE];
    for (;;) {
        auto got = (*reader)->read(piece);
        if (!got) return std::unexpected(std::move(got.error()));
        if (*got == 0) return body;
        body.append(piece, *got);
    }
}

} // namespace http
