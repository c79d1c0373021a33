#include "base/text.h"

#include <algorithm>
#include <cstring>

#include <cstdint>

namespace base {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

struct Lead {
    std::size_t length; // 0: never starts a character
    unsigned char low;  // range of the second byte
    unsigned char high;
};

Lead lead_of(unsigned char byte) {
    if (byte < 0x80) return {1, 0, 0};
    if (byte >= 0xC2 && byte <= 0xDF) return {2, 0x80, 0xBF};
    if (byte == 0xE0) return {3, 0xA0, 0xBF};
    if (byte == 0xED) return {3, 0x80, 0x9F};
    if (byte >= 0xE1 && byte <= 0xEF) return {3, 0x80, 0xBF};
    if (byte == 0xF0) return {4, 0x90, 0xBF};
    if (byte >= 0xF1 && byte <= 0xF3) return {4, 0x80, 0xBF};
    if (byte == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

std::uint32_t code_point_at(std::string_view text, std::size_t index, std::size_t length) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    if (length == 1) return byte(index);
    std::uint32_t value = byte(index) & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) value = (value << 6) | (byte(index + k) & 0x3F);
    return value;
}

bool is_white_space(std::uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

} // namespace

std::size_t scan_utf8(std::string_view text, std::size_t index, bool& whole) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    Lead lead = lead_of(byte(index));
    whole = false;
    if (lead.length == 0) return 1;
    if (lead.length == 1) {
        whole = true;
        return 1;
    }
    std::size_t k = 1;
    if (index + k < text.size() && byte(index + k) >= lead.low && byte(index + k) <= lead.high) {
        ++k;
        while (k < lead.length && index + k < text.size() && (byte(index + k) & 0xC0) == 0x80) ++k;
    }
    whole = k == lead.length;
    return k;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Runs of ASCII, by far the common case, are copied in one go.
        std::size_t ascii = i;
        while (ascii < bytes.size() && static_cast<unsigned char>(bytes[ascii]) < 0x80) ++ascii;
        text.append(bytes.substr(i, ascii - i));
        i = ascii;
        if (i == bytes.size()) break;
        bool whole = false;
        std::size_t length = scan_utf8(bytes, i, whole);
        if (whole) text.append(bytes.substr(i, length));
        else text.append(REPLACEMENT);
        i += length;
    }
    return text;
}

bool is_utf8(std::string_view bytes) {
    // Blocks of ASCII, by far the common case, in one test of 64 bytes (vector registers).
    using Lanes = std::uint8_t __attribute__((vector_size(16)));
    constexpr std::size_t BLOCK = 64;
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (i + BLOCK <= bytes.size()) {
            Lanes any{};
            for (std::size_t at = 0; at < BLOCK; at += sizeof(Lanes)) {
                Lanes lanes;
                std::memcpy(&lanes, bytes.data() + i + at, sizeof lanes);
                any |= lanes;
            }
            std::uint64_t halves[2];
            std::memcpy(halves, &any, sizeof halves);
            if (((halves[0] | halves[1]) & 0x8080808080808080ULL) == 0) {
                i += BLOCK;
                continue;
            }
        }
        for (std::size_t end = std::min(i + BLOCK, bytes.size()); i < end;) {
            if (static_cast<unsigned char>(bytes[i]) < 0x80) {
                ++i;
                continue;
            }
            bool whole = false;
            i += scan_utf8(bytes, i, whole);
            if (!whole) return false;
        }
    }
    return true;
}

std::size_t decode_utf8(std::string_view text, std::size_t index, std::uint32_t& code_point) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(index);
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 0;
    if (length == 0 || index + length > text.size()) return 0;
    if (length == 1) {
        code_point = lead;
        return 1;
    }
    code_point = lead & (0x7f >> length);
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(index + k) & 0xc0) != 0x80) return 0;
        code_point = (code_point << 6) | (byte(index + k) & 0x3f);
    }
    static constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    bool surrogate = code_point >= 0xd800 && code_point <= 0xdfff;
    if (code_point < smallest[length] || code_point > 0x10ffff || surrogate) return 0;
    return length;
}

std::size_t without_unfinished_tail(std::string_view bytes) {
    std::size_t size = bytes.size();
    for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
        std::size_t start = size - back;
        if ((static_cast<unsigned char>(bytes[start]) & 0xC0) == 0x80) continue; // its lead lies further back
        bool whole = false;
        std::size_t length = scan_utf8(bytes, start, whole);
        return !whole && start + length == size && lead_of(static_cast<unsigned char>(bytes[start])).length > back ? start : size;
    }
    return size;
}

std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        bool whole = false;
        std::size_t length = scan_utf8(text, begin, whole);
        if (!whole || !is_white_space(code_point_at(text, begin, length))) break;
        begin += length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        bool whole = false;
        std::size_t length = scan_utf8(text, start, whole);
        if (!whole || start + length != end || !is_white_space(code_point_at(text, start, length))) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string_view trim_ascii(std::string_view text) {
    constexpr std::string_view BLANKS = " \t\n\v\f\r";
    auto first = text.find_first_not_of(BLANKS);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(BLANKS) - first + 1);
}

bool has_white_space(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        bool whole = false;
        std::size_t length = scan_utf8(text, at, whole);
        if (whole && is_white_space(code_point_at(text, at, length))) return true;
        at += length;
    }
    return false;
}

std::string collapse_white_space(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool space_due = false;
    for (std::size_t at = 0; at < text.size();) {
        bool whole = false;
        std::size_t length = scan_utf8(text, at, whole);
        if (whole && is_white_space(code_point_at(text, at, length))) {
            space_due = !out.empty();
        } else {
            if (space_due) out += ' ';
            space_due = false;
            out.append(text.substr(at, length));
        }
        at += length;
    }
    return out;
}

std::string_view cut_at_boundary(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::string system_text(int error) {
    char const* text = strerrordesc_np(error);
    return text ? text : "Unknown error " + std::to_string(error);
}

std::string_view cut_code_points(std::string_view text, std::size_t limit) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (count == limit) return text.substr(0, i);
        ++count;
    }
    return text;
}

std::string_view cut_utf16_units(std::string_view text, std::size_t limit) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if ((byte & 0xC0) == 0x80) continue;
        std::size_t width = byte >= 0xF0 ? 2 : 1;
        if (units + width > limit) return text.substr(0, i);
        units += width;
    }
    return text;
}

} // namespace base
