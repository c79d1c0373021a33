#include "json/json.h"

#include "base/text.h"

#include <cstdint>
#include <cstring>

namespace json {
namespace {

using Lanes = std::uint8_t __attribute__((vector_size(16)));

// Whether any of the 16 bytes at `at` needs more than a copy: a control character, a quote, a backslash
// or a byte of a character past ASCII.
bool needs_care(char const* at) {
    Lanes lanes;
    std::memcpy(&lanes, at, sizeof lanes);
    auto const special = (lanes < 0x20) | (lanes >= 0x80) | (lanes == '"') | (lanes == '\\');
    std::uint64_t halves[2];
    std::memcpy(halves, &special, sizeof halves);
    return (halves[0] | halves[1]) != 0;
}

bool plain(unsigned char byte) { return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\'; }

void append_escape(std::string& out, unsigned char byte) {
    switch (byte) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
    }
    constexpr char const* HEX = "0123456789abcdef";
    char const escaped[] = {'\\', 'u', '0', '0', HEX[byte >> 4], HEX[byte & 0xF]};
    out.append(escaped, sizeof escaped);
}

} // namespace

void append_string(std::string& out, std::string_view bytes) {
    // Line breaks and quotes add a little; reserving for them spares the copy a growing string makes.
    out.reserve(out.size() + bytes.size() + bytes.size() / 8 + 2);
    out += '"';
    std::size_t const size = bytes.size();
    std::size_t i = 0;
    while (i < size) {
        std::size_t run = i;
        while (run + 16 <= size && !needs_care(bytes.data() + run)) run += 16;
        while (run < size && plain(static_cast<unsigned char>(bytes[run]))) ++run;
        out.append(bytes.data() + i, run - i);
        i = run;
        if (i == size) break;
        auto const byte = static_cast<unsigned char>(bytes[i]);
        if (byte < 0x80) {
            append_escape(out, byte);
            ++i;
            continue;
        }
        bool whole = false;
        std::size_t const length = base::scan_utf8(bytes, i, whole);
        auto const character = bytes.substr(i, length);
        if (!whole) out += "\xEF\xBF\xBD";
        // They end a line inside a JavaScript string literal, where the text may also go.
        else if (character == "\xE2\x80\xA8") out += "\\u2028";
        else if (character == "\xE2\x80\xA9") out += "\\u2029";
        else out += character;
        i += length;
    }
    out += '"';
}

} // namespace json
