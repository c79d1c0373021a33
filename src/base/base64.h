#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace base {

// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string base64(std::string_view bytes);

// The bytes of a text written exactly as base64() writes them; none for anything else (another
// alphabet, missing padding, white space, stray bits).
std::optional<std::string> unbase64(std::string_view text);

} // namespace base
