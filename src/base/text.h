#pragma once

// Text helpers every area shares: names and child output are bytes, the interface wants UTF-8.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace base {

// The bytes as UTF-8 text, each ill-formed sequence (its longest valid-looking start) replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// What starts at bytes[index] (index < size): a whole character of that many bytes (`whole` true), or the
// ill-formed part of that many bytes that lossy_utf8 turns into one U+FFFD. Never 0.
std::size_t scan_utf8(std::string_view bytes, std::size_t index, bool& whole);

// Whether the bytes are well-formed UTF-8 throughout.
bool is_utf8(std::string_view bytes);

// Decodes the UTF-8 sequence at text[index]; answers its length in bytes, or 0 when the bytes there are
// not well-formed UTF-8 (overlong forms, surrogates and code points past U+10FFFF included).
std::size_t decode_utf8(std::string_view text, std::size_t index, std::uint32_t& code_point);

// The length of `bytes` without a character that is well-formed so far but cut short at the very end
// (at most 3 bytes are left out); bytes.size() when there is none.
std::size_t without_unfinished_tail(std::string_view bytes);

// Without Unicode white space (the White_Space property) at either end. Bytes that are not UTF-8 are
// never taken for white space.
std::string_view trim(std::string_view text);

// Without ASCII white space (space, tab, line feed, vertical tab, form feed, carriage return) at either
// end, for protocol texts such as header values: Unicode white space (U+00A0, say) is kept.
std::string_view trim_ascii(std::string_view text);

// Whether any character of `text` is Unicode white space. Bytes that are not UTF-8 never count.
bool has_white_space(std::string_view text);

// Every run of Unicode white space as one space, none at either end. Bytes that are not UTF-8 are kept
// as they are and never taken for white space.
std::string collapse_white_space(std::string_view text);

// The longest start of `text` of at most `limit` bytes that ends on a character boundary.
std::string_view cut_at_boundary(std::string_view text, std::size_t limit);

// Full Unicode case mappings in the root locale (never the process locale): İ lower-cases to i and a
// combining dot, ß upper-cases to SS. Ill-formed bytes become U+FFFD first.
std::string lower_case(std::string_view utf8);
std::string upper_case(std::string_view utf8);

// The longest start of valid UTF-8 `text` that holds at most `limit` characters (scalar values).
std::string_view cut_code_points(std::string_view text, std::size_t limit);

// The longest start of valid UTF-8 `text` that takes at most `limit` UTF-16 units (a character above
// U+FFFF takes two and is never halved).
std::string_view cut_utf16_units(std::string_view text, std::size_t limit);

// The system's description of an error number, in English whatever the locale ("Permission denied").
std::string system_text(int error);

} // namespace base
