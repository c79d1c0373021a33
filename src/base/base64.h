#pragma once

#include <string>
#include <string_view>

namespace base {

// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string base64(std::string_view bytes);

} // namespace base
