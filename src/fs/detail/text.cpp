#include "fs/detail/text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <cstring>
#include <vector>

namespace fs::detail {

std::string lower_case(std::string_view utf8) {
    bool ascii = true;
    for (char c : utf8)
        if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    if (ascii) {
        std::string out(utf8);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t units = 0;
    std::vector<UChar> wide(utf8.size() + 1);
    u_strFromUTF8WithSub(wide.data(), static_cast<std::int32_t>(wide.size()), &units, utf8.data(),
                         static_cast<std::int32_t>(utf8.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) return std::string(utf8);
    // Lower-casing may lengthen the text (İ becomes i and a combining dot): ask for the size first.
    std::vector<UChar> lower(static_cast<std::size_t>(units) * 3 + 1);
    status = U_ZERO_ERROR;
    std::int32_t lower_units = u_strToLower(lower.data(), static_cast<std::int32_t>(lower.size()), wide.data(), units, "", &status);
    if (U_FAILURE(status)) return std::string(utf8);
    std::string out(static_cast<std::size_t>(lower_units) * 3 + 1, '\0');
    std::int32_t out_length = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<std::int32_t>(out.size()), &out_length, lower.data(), lower_units, &status);
    if (U_FAILURE(status)) return std::string(utf8);
    out.resize(static_cast<std::size_t>(out_length));
    return out;
}


} // namespace fs::detail
