// Hand-written because nlohmann's parser can neither report a repeated key nor give serde_json's error texts
// and positions, which reach the user verbatim. It follows serde_json's parser step for step, so each
// malformed text fails with the same words at the same line and column.

#include "json/detail/document.h"
#include "base/text.h"
#include "json/json.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace json {
namespace {

// serde_json's nesting limit: the 128th open bracket fails.
constexpr int DEPTH_LIMIT = 128;

struct Failure {
    std::size_t index; // byte offset whose line and column are reported
    std::string_view reason;
};

using Step = std::expected<void, Failure>;

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void append_utf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xc0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xe0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
}

// Repeated keys: a value keeps the last one; a document keeps them all, in order.
void add_entries(nlohmann::json& object, std::vector<std::pair<std::string, nlohmann::json>>& entries) {
    auto& map = object.get_ref<nlohmann::json::object_t&>();
    for (auto& [key, value] : entries) map.insert_or_assign(std::move(key), std::move(value));
}

void add_entries(detail::Document& object, std::vector<std::pair<std::string, detail::Document>>& entries) {
    auto& map = object.get_ref<detail::Document::object_t&>();
    // Reserved first: growing a vector of pairs with const keys would copy every value.
    map.reserve(entries.size());
    for (auto& [key, value] : entries) map.emplace_back(std::move(key), std::move(value));
}

template <class Json>
class Parser {
public:
    explicit Parser(std::string_view text) : m_text(text) {}

    Result<Json> document() {
        Json value;
        auto step = parse_value(value);
        if (step) {
            skip_whitespace();
            if (m_index < m_text.size()) step = peek_failure("trailing characters");
        }
        if (!step) return fail(describe(step.error()));
        return value;
    }

private:
    bool at_end() const { return m_index >= m_text.size(); }
    unsigned char peek() const { return static_cast<unsigned char>(m_text[m_index]); }

    // serde's `error`: the position of the last byte read.
    std::unexpected<Failure> failure(std::string_view reason) const { return std::unexpected(Failure{m_index, reason}); }
    // serde's `peek_error`: the position of the byte looked at but not read.
    std::unexpected<Failure> peek_failure(std::string_view reason) const {
        return std::unexpected(Failure{std::min(m_text.size(), m_index + 1), reason});
    }

    std::string describe(Failure const& failure) const {
        auto before = m_text.substr(0, failure.index);
        auto line_start = before.rfind('\n');
        line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
        std::size_t line = 1;
        for (std::size_t i = 0; i < line_start; ++i) line += m_text[i] == '\n';
        return std::string(failure.reason) + " at line " + std::to_string(line) + " column " +
               std::to_string(failure.index - line_start);
    }

    void skip_whitespace() {
        while (!at_end()) {
            auto c = peek();
            if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return;
            ++m_index;
        }
    }

    Step parse_value(Json& out) {
        skip_whitespace();
        if (at_end()) return peek_failure("EOF while parsing a value");
        switch (peek()) {
        case 'n':
            ++m_index;
            out = nullptr;
            return parse_ident("ull");
        case 't':
            ++m_index;
            out = true;
            return parse_ident("rue");
        case 'f':
            ++m_index;
            out = false;
            return parse_ident("alse");
        case '-':
            ++m_index;
            return parse_number(false, out);
        case '"': {
            ++m_index;
            std::string text;
            auto step = parse_string(text);
            if (!step) return step;
            out = std::move(text);
            return {};
        }
        case '[':
        case '{': {
            if (--m_remaining_depth == 0) return peek_failure("recursion limit exceeded");
            bool array = peek() == '[';
            ++m_index;
            auto step = array ? parse_array(out) : parse_object(out);
            ++m_remaining_depth;
            return step;
        }
        default:
            if (is_digit(peek())) return parse_number(true, out);
            return peek_failure("expected value");
        }
    }

    Step parse_ident(std::string_view rest) {
        for (char expected : rest) {
            if (at_end()) return failure("EOF while parsing a value");
            if (m_text[m_index++] != expected) return failure("expected ident");
        }
        return {};
    }

    Step parse_array(Json& out) {
        out = Json::array();
        auto& elements = out.template get_ref<typename Json::array_t&>();
        for (bool first = true;; first = false) {
            skip_whitespace();
            if (at_end()) return peek_failure("EOF while parsing a list");
            if (peek() == ']') break;
            if (!first) {
                if (peek() != ',') return peek_failure("expected `,` or `]`");
                ++m_index;
                skip_whitespace();
                if (at_end()) return peek_failure("EOF while parsing a value");
                if (peek() == ']') return peek_failure("trailing comma");
            }
            Json element;
            auto step = parse_value(element);
            if (!step) return step;
            elements.push_back(std::move(element));
        }
        ++m_index;
        return {};
    }

    Step parse_object(Json& out) {
        std::vector<std::pair<std::string, Json>> entries;
        for (bool first = true;; first = false) {
            skip_whitespace();
            if (at_end()) return peek_failure("EOF while parsing an object");
            if (peek() == '}') break;
            if (!first) {
                if (peek() != ',') return peek_failure("expected `,` or `}`");
                ++m_index;
                skip_whitespace();
                if (at_end()) return peek_failure("EOF while parsing a value");
                if (peek() == '}') return peek_failure("trailing comma");
            }
            if (peek() != '"') return peek_failure("key must be a string");
            ++m_index;
            std::string key;
            auto step = parse_string(key);
            if (!step) return step;
            skip_whitespace();
            if (at_end()) return peek_failure("EOF while parsing an object");
            if (peek() != ':') return peek_failure("expected `:`");
            ++m_index;
            Json value;
            step = parse_value(value);
            if (!step) return step;
            entries.emplace_back(std::move(key), std::move(value));
        }
        ++m_index;
        out = Json::object();
        add_entries(out, entries);
        return {};
    }

    // Called past the opening quote; leaves m_index past the closing one.
    Step parse_string(std::string& out) {
        std::size_t start = m_index;
        while (true) {
            while (!at_end() && peek() != '"' && peek() != '\\' && peek() >= 0x20) ++m_index;
            if (at_end()) return failure("EOF while parsing a string");
            auto c = peek();
            out.append(m_text.substr(start, m_index - start));
            ++m_index;
            if (c == '"') break;
            if (c != '\\') return failure("control character (\\u0000-\\u001F) found while parsing a string");
            auto step = parse_escape(out);
            if (!step) return step;
            start = m_index;
        }
        if (!base::is_utf8(out)) return failure("invalid unicode code point");
        return {};
    }

    Step parse_escape(std::string& out) {
        if (at_end()) return failure("EOF while parsing a string");
        switch (m_text[m_index++]) {
        case '"': out += '"'; return {};
        case '\\': out += '\\'; return {};
        case '/': out += '/'; return {};
        case 'b': out += '\b'; return {};
        case 'f': out += '\f'; return {};
        case 'n': out += '\n'; return {};
        case 'r': out += '\r'; return {};
        case 't': out += '\t'; return {};
        case 'u': return parse_unicode_escape(out);
        default: return failure("invalid escape");
        }
    }

    std::expected<std::uint32_t, Failure> hex_escape() {
        if (m_text.size() - m_index < 4) {
            m_index = m_text.size();
            return failure("EOF while parsing a string");
        }
        std::uint32_t value = 0;
        bool valid = true;
        for (int i = 0; i < 4; ++i) {
            int digit = hex_value(static_cast<unsigned char>(m_text[m_index + i]));
            valid = valid && digit >= 0;
            value = value * 16 + static_cast<std::uint32_t>(digit < 0 ? 0 : digit);
        }
        m_index += 4;
        if (!valid) return failure("invalid escape");
        return value;
    }

    Step parse_unicode_escape(std::string& out) {
        auto first = hex_escape();
        if (!first) return std::unexpected(first.error());
        std::uint32_t lead = *first;
        if (lead >= 0xdc00 && lead <= 0xdfff) return failure("lone leading surrogate in hex escape");
        if (lead < 0xd800 || lead > 0xdbff) {
            append_utf8(out, lead);
            return {};
        }
        for (char expected : std::string_view("\\u")) {
            if (at_end()) return failure("EOF while parsing a string");
            if (m_text[m_index++] != expected) return failure("unexpected end of hex escape");
        }
        auto second = hex_escape();
        if (!second) return std::unexpected(second.error());
        std::uint32_t trail = *second;
        if (trail < 0xdc00 || trail > 0xdfff) return failure("lone leading surrogate in hex escape");
        append_utf8(out, (((lead - 0xd800) << 10) | (trail - 0xdc00)) + 0x10000);
        return {};
    }

    // Called past a leading '-' (positive false) or at the first digit.
    Step parse_number(bool positive, Json& out) {
        std::size_t start = positive ? m_index : m_index - 1;
        if (at_end()) return failure("EOF while parsing a value");
        auto first = static_cast<unsigned char>(m_text[m_index++]);
        if (first == '0') {
            if (!at_end() && is_digit(peek())) return peek_failure("invalid number");
        } else if (is_digit(first)) {
            while (!at_end() && is_digit(peek())) ++m_index;
        } else {
            return failure("invalid number");
        }
        std::size_t integer_end = m_index;
        bool fraction = false;
        if (!at_end() && peek() == '.') {
            fraction = true;
            ++m_index;
            std::size_t digits = m_index;
            while (!at_end() && is_digit(peek())) ++m_index;
            if (m_index == digits) return peek_failure(at_end() ? "EOF while parsing a value" : "invalid number");
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            fraction = true;
            ++m_index;
            if (!at_end() && (peek() == '+' || peek() == '-')) ++m_index;
            if (at_end()) return failure("EOF while parsing a value");
            if (!is_digit(static_cast<unsigned char>(m_text[m_index++]))) return failure("invalid number");
            while (!at_end() && is_digit(peek())) ++m_index;
        }
        if (!fraction) {
            auto digits = m_text.substr(positive ? start : start + 1, integer_end - (positive ? start : start + 1));
            std::uint64_t magnitude = 0;
            auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
            if (error == std::errc{}) {
                constexpr auto smallest = std::uint64_t{1} << 63;
                if (positive) out = magnitude;
                else if (magnitude == 0) out = -0.0; // serde reads "-0" as a float
                else if (magnitude <= smallest) out = static_cast<std::int64_t>(0 - magnitude);
                else out = -static_cast<double>(magnitude);
                return {};
            }
            // Past 64 bits: serde goes on as a float.
        }
        return parse_float(start, out);
    }

    Step parse_float(std::size_t start, Json& out) {
        auto text = m_text.substr(start, m_index - start);
        double value = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error == std::errc::result_out_of_range) {
            if (overflows(text)) return failure("number out of range");
            value = text.front() == '-' ? -0.0 : 0.0;
        } else if (error != std::errc{}) {
            return failure("invalid number");
        }
        out = value;
        return {};
    }

    // Whether an out-of-range number is too big (rather than too small) for a double.
    static bool overflows(std::string_view text) {
        long long point = 0; // decimal exponent of the first significant digit, plus one
        bool seen_point = false;
        bool significant = false;
        std::size_t i = text.front() == '-' ? 1 : 0;
        for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
            if (text[i] == '.') {
                seen_point = true;
                continue;
            }
            if (!significant && text[i] == '0') {
                if (seen_point) --point;
                continue;
            }
            significant = true;
            if (!seen_point) ++point;
        }
        long long exponent = 0;
        if (i < text.size()) {
            ++i;
            bool negative = i < text.size() && text[i] == '-';
            if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
            for (; i < text.size(); ++i) exponent = std::min<long long>(exponent * 10 + (text[i] - '0'), 1'000'000'000);
            if (negative) exponent = -exponent;
        }
        return point + exponent > 0;
    }

    std::string_view m_text;
    std::size_t m_index = 0;
    int m_remaining_depth = DEPTH_LIMIT;
};

} // namespace

Result<nlohmann::json> parse(std::string_view text) { return Parser<nlohmann::json>(text).document(); }

namespace detail {

Result<Document> parse_document(std::string_view text) { return Parser<Document>(text).document(); }

} // namespace detail
} // namespace json
