#include "json/detail/utf8.h"

namespace json::detail {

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

bool is_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        std::uint32_t code_point = 0;
        std::size_t length = decode_utf8(text, i, code_point);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

} // namespace json::detail
