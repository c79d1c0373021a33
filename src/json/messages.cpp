#include "json/detail/messages.h"

#include "base/text.h"

#include <array>
#include <charconv>
#include <cmath>

namespace json::detail {
namespace {

void append_hex_escape(std::string& out, std::uint32_t code_point) {
    std::array<char, 16> digits{};
    auto end = std::to_chars(digits.data(), digits.data() + digits.size(), code_point, 16).ptr;
    out += "\\u{";
    out.append(digits.data(), end);
    out += '}';
}

// Characters Rust's Debug escapes as \u{..}: controls and the invisible format characters.
bool is_unprintable(std::uint32_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0xad || (c >= 0x200b && c <= 0x200f) ||
           (c >= 0x2028 && c <= 0x202e) || (c >= 0x2060 && c <= 0x2064) || c == 0xfeff;
}

// Rust's `{:?}` of a string, the way serde quotes a string it did not expect.
std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        std::uint32_t c = 0;
        std::size_t length = base::decode_utf8(text, i, c);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        switch (c) {
        case '\0': out += "\\0"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        default:
            if (is_unprintable(c)) append_hex_escape(out, c);
            else out.append(text.substr(i, length));
        }
        i += length;
    }
    out += '"';
    return out;
}

template <class Json>
std::string unexpected(Json const& value) {
    using nlohmann::json;
    switch (value.type()) {
    case json::value_t::null:
    case json::value_t::discarded: return "null";
    case json::value_t::boolean: return value.template get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_unsigned: return "integer `" + std::to_string(value.template get<std::uint64_t>()) + "`";
    case json::value_t::number_integer: return "integer `" + std::to_string(value.template get<std::int64_t>()) + "`";
    case json::value_t::number_float: return "floating point `" + float_text(value.template get<double>()) + "`";
    case json::value_t::string: return "string " + debug_quoted(value.template get_ref<std::string const&>());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    case json::value_t::binary: return "byte array";
    }
    return "null";
}

} // namespace

std::string invalid_type(nlohmann::json const& value, std::string_view expected) {
    return "invalid type: " + unexpected(value) + ", expected " + std::string(expected);
}

std::string invalid_type(nlohmann::ordered_json const& value, std::string_view expected) {
    return "invalid type: " + unexpected(value) + ", expected " + std::string(expected);
}

std::string invalid_integer(std::uint64_t value, std::string_view expected) {
    return "invalid value: integer `" + std::to_string(value) + "`, expected " + std::string(expected);
}

std::string invalid_integer(std::int64_t value, std::string_view expected) {
    return "invalid value: integer `" + std::to_string(value) + "`, expected " + std::string(expected);
}

std::string invalid_single_key_map() { return "invalid value: map, expected map with a single key"; }

std::string invalid_length(std::size_t length, std::string_view expected) {
    return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view name) { return "missing field `" + std::string(name) + "`"; }

std::string duplicate_field(std::string_view name) { return "duplicate field `" + std::string(name) + "`"; }

std::string unknown_variant(std::string_view variant, std::span<std::string_view const> expected) {
    std::string out = "unknown variant `" + std::string(variant) + "`, ";
    if (expected.empty()) return out + "there are no variants";
    out += "expected ";
    if (expected.size() == 2) return out + "`" + std::string(expected[0]) + "` or `" + std::string(expected[1]) + "`";
    if (expected.size() > 2) out += "one of ";
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (i > 0) out += ", ";
        out += "`" + std::string(expected[i]) + "`";
    }
    return out;
}

std::string struct_expected(std::string_view name) { return "struct " + std::string(name); }

std::string struct_length_expected(std::string_view name, std::size_t fields) {
    if (fields == 1) return "struct " + std::string(name) + " with 1 element";
    return "struct " + std::string(name) + " with " + std::to_string(fields) + " elements";
}

std::string struct_variant_length_expected(std::string_view union_name, std::string_view name, std::size_t fields) {
    return struct_length_expected("variant " + std::string(union_name) + "::" + std::string(name), fields);
}

std::string trailing_characters() { return "trailing characters"; }

std::string union_expected(std::string_view name) { return "internally tagged enum " + std::string(name); }

std::string sequence_length_expected(std::size_t elements) {
    if (elements == 1) return "1 element in sequence";
    return std::to_string(elements) + " elements in sequence";
}

std::string float_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";

    // Shortest round-trip digits, then laid out like the ryu crate: plain up to 16 integer digits or
    // 4 leading fractional zeros, exponent form beyond.
    std::array<char, 64> buffer{};
    auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific).ptr;
    std::string_view text(buffer.data(), end - buffer.data());
    std::string out;
    if (text.front() == '-') {
        out += '-';
        text.remove_prefix(1);
    }
    auto e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e)) {
        if (c != '.') digits += c;
    }
    int exponent = 0;
    auto exponent_text = text.substr(e + 1);
    if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

    int length = static_cast<int>(digits.size());
    int point = exponent + 1; // digits before the decimal point
    int k = point - length;   // value = digits * 10^k
    if (k >= 0 && point <= 16) {
        out += digits;
        out.append(k, '0');
        out += ".0";
    } else if (point > 0 && point <= 16) {
        out += digits.substr(0, point);
        out += '.';
        out += digits.substr(point);
    } else if (point > -5 && point <= 0) {
        out += "0.";
        out.append(-point, '0');
        out += digits;
    } else {
        out += digits.front();
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += std::to_string(point - 1);
    }
    return out;
}

} // namespace json::detail
