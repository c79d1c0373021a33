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

} // namespace

std::optional<std::string_view> Request::header(std::string_view name) const {
    for (auto const& h : m_headers)
        if (iequals(h.name, name)) return std::string_view(h.value);
    return std::nullopt;
}

std::vector<Header> page_headers(std::string_view content_security_policy) {
    return {{"Content-Security-Policy", std::string(content_security_policy)},
            {"X-Content-Type-Options", "nosniff"},
            {"Referrer-Policy", "no-referrer"}};
}

} // namespace http
