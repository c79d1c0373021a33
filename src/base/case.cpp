#include "base/text.h"

#include <unicode/ustring.h>

#include <cstdint>
#include <vector>

namespace base {
namespace {

enum class Case { lower, upper };

char ascii_mapped(char c, Case to) {
    if (to == Case::lower && c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
    if (to == Case::upper && c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
    return c;
}

// ICU in the root locale: the full mappings (ß upper-cases to SS), never the process locale's.
std::string mapped(std::string_view utf8, Case to) {
    bool ascii = true;
    for (char c : utf8)
        if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    if (ascii) {
        std::string out(utf8);
        for (char& c : out) c = ascii_mapped(c, to);
        return out;
    }
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t units = 0;
    std::vector<UChar> wide(utf8.size() + 1);
    u_strFromUTF8WithSub(wide.data(), static_cast<std::int32_t>(wide.size()), &units, utf8.data(),
                         static_cast<std::int32_t>(utf8.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) return std::string(utf8);
    // A mapping may lengthen the text (İ lower-cases to i and a combining dot, ΐ upper-cases to three).
    std::vector<UChar> changed(static_cast<std::size_t>(units) * 3 + 1);
    status = U_ZERO_ERROR;
    auto const capacity = static_cast<std::int32_t>(changed.size());
    std::int32_t changed_units = to == Case::lower ? u_strToLower(changed.data(), capacity, wide.data(), units, "", &status)
                                                   : u_strToUpper(changed.data(), capacity, wide.data(), units, "", &status);
    if (U_FAILURE(status)) return std::string(utf8);
    std::string out(static_cast<std::size_t>(changed_units) * 3 + 1, '\0');
    std::int32_t out_length = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<std::int32_t>(out.size()), &out_length, changed.data(), changed_units, &status);
    if (U_FAILURE(status)) return std::string(utf8);
    out.resize(static_cast<std::size_t>(out_length));
    return out;
}

} // namespace

std::string lower_case(std::string_view utf8) { return mapped(utf8, Case::lower); }
std::string upper_case(std::string_view utf8) { return mapped(utf8, Case::upper); }

} // namespace base
