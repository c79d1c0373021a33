#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace json::detail {

// Decodes the UTF-8 sequence at text[index]; answers its length in bytes, or 0 when the bytes there are
// not well-formed UTF-8 (overlong forms, surrogates and code points past U+10FFFF included).
std::size_t decode_utf8(std::string_view text, std::size_t index, std::uint32_t& code_point);

bool is_utf8(std::string_view text);

} // namespace json::detail
