#include "base/text.h"
#include "term/term.h"

namespace term {

std::string decode_utf8_chunk(std::string& pending) {
    std::size_t cut = base::without_unfinished_tail(pending);
    // A lead byte always ends the ill-formed part before it, so decoding up to it decodes as a whole would.
    std::string text = base::lossy_utf8(std::string_view(pending).substr(0, cut));
    pending.erase(0, cut);
    return text;
}

} // namespace term
