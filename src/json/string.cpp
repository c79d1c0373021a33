#include "json/json.h"

#include "base/room.h"
#include "base/text.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace json {
namespace {

using Lanes = std::uint8_t __attribute__((vector_size(16)));

// Where the first of the 16 bytes at `at` that needs more than a copy is (a control character, a quote,
// a backslash or a byte of a character past ASCII), 16 when none does: a short line is passed in one step.
std::size_t first_care(char const* at) {
    Lanes lanes;
    std::memcpy(&lanes, at, sizeof lanes);
    auto const special = (lanes < 0x20) | (lanes >= 0x80) | (lanes == '"') | (lanes == '\\');
    std::uint64_t halves[2];
    std::memcpy(halves, &special, sizeof halves);
    // The first byte of the text is the lowest of each half.
    static_assert(std::endian::native == std::endian::little);
    if (halves[0] != 0) return static_cast<std::size_t>(__builtin_ctzll(halves[0])) / 8;
    if (halves[1] != 0) return 8 + static_cast<std::size_t>(__builtin_ctzll(halves[1])) / 8;
    return 16;
}

bool plain(unsigned char byte) { return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\'; }

void append_escape(std::string& out, unsigned char byte) {
    // Two characters, appended without measuring them.
    auto const pair = [&](char second) {
        char const escaped[] = {'\\', second};
        out.append(escaped, sizeof escaped);
    };
    switch (byte) {
    case '"': return pair('"');
    case '\\': return pair('\\');
    case '\b': return pair('b');
    case '\f': return pair('f');
    case '\n': return pair('n');
    case '\r': return pair('r');
    case '\t': return pair('t');
    default: break;
    }
    constexpr char const* HEX = "0123456789abcdef";
    char const escaped[] = {'\\', 'u', '0', '0', HEX[byte >> 4], HEX[byte & 0xF]};
    out.append(escaped, sizeof escaped);
}

} // namespace

void append_string(std::string& out, std::string_view bytes) {
    // Line breaks and quotes add a little; reserving for them spares the copy a growing string makes.
    base::make_room(out, out.size() + bytes.size() + bytes.size() / 8 + 2);
    // A text of megabytes is written into fresh pages: they are faulted in beside the writing.
    base::Prefault prefault;
    if (bytes.size() >= base::Prefault::LEAST) prefault.start(out);
    out += '"';
    std::size_t const size = bytes.size();
    std::size_t i = 0;
    while (i < size) {
        std::size_t run = i;
        for (;;) {
            if (run + 16 > size) {
                while (run < size && plain(static_cast<unsigned char>(bytes[run]))) ++run;
                break;
            }
            auto const at = first_care(bytes.data() + run);
            run += at;
            if (at < 16) break;
        }
        // The buffer is not faulted in once it may move: what comes next might not fit.
        if (out.capacity() - out.size() < run - i + 8) prefault.stop();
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
