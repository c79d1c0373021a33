#include "base/text.h"
#include "term/term.h"

namespace term {
namespace {

// How many bytes the character led by `lead` takes, 0 when `lead` starts none.
std::size_t sequence_length(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// Whether `next` may follow `lead` as its first continuation byte (the narrower ranges keep out
// overlong forms, surrogates and code points past U+10FFFF).
bool first_continuation_ok(unsigned char lead, unsigned char next) {
    switch (lead) {
    case 0xE0: return next >= 0xA0 && next <= 0xBF;
    case 0xED: return next >= 0x80 && next <= 0x9F;
    case 0xF0: return next >= 0x90 && next <= 0xBF;
    case 0xF4: return next >= 0x80 && next <= 0x8F;
    default: return next >= 0x80 && next <= 0xBF;
    }
}

// Where an unfinished but so far valid character starts at the very end of `bytes`; bytes.size() if none.
std::size_t unfinished_tail(std::string const& bytes) {
    std::size_t size = bytes.size();
    for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
        std::size_t start = size - back;
        auto lead = static_cast<unsigned char>(bytes[start]);
        if (lead >= 0x80 && lead <= 0xBF) continue; // a continuation byte: its lead lies further back
        std::size_t length = sequence_length(lead);
        if (length <= back) return size;
        for (std::size_t i = 1; i < back; ++i) {
            auto byte = static_cast<unsigned char>(bytes[start + i]);
            bool ok = i == 1 ? first_continuation_ok(lead, byte) : byte >= 0x80 && byte <= 0xBF;
            if (!ok) return size;
        }
        return start;
    }
    return size;
}

} // namespace

std::string decode_utf8_chunk(std::string& pending) {
    std::size_t cut = unfinished_tail(pending);
    // A lead byte always ends the maximal subpart before it, so decoding up to it decodes as a whole would.
    std::string text = base::lossy_utf8(std::string_view(pending).substr(0, cut));
    pending.erase(0, cut);
    return text;
}

} // namespace term
