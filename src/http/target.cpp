#include "http/http.h"

namespace http {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

std::string_view target_path(std::string_view target) { return target.substr(0, target.find_first_of("?#")); }

std::string_view target_query(std::string_view target) {
    auto const end = target.find('#');
    auto const mark = target.find('?');
    if (mark == std::string_view::npos || mark > end) return {};
    auto const query = target.substr(mark + 1);
    return query.substr(0, end == std::string_view::npos ? query.size() : end - mark - 1);
}

Result<std::string> percent_decode(std::string_view text, Plus plus) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char const c = text[i];
        if (c == '+' && plus == Plus::space) {
            out.push_back(' ');
        } else if (c == '%') {
            if (i + 2 >= text.size()) return fail("escape % incompleto");
            int const h = hex_value(text[i + 1]);
            int const l = hex_value(text[i + 2]);
            if (h < 0 || l < 0) return fail("escape % no válido");
            out.push_back(static_cast<char>(h * 16 + l));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::optional<std::string> query_value(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        auto const amp = query.find('&');
        auto const pair = query.substr(0, amp);
        auto const equals = pair.find('=');
        auto const key = percent_decode(pair.substr(0, equals), Plus::space);
        if (key && *key == name) {
            if (equals == std::string_view::npos) return std::string();
            auto value = percent_decode(pair.substr(equals + 1), Plus::space);
            if (!value) return std::nullopt;
            return std::move(*value);
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

} // namespace http
