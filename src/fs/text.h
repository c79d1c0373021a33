#pragma once

#include <string>
#include <string_view>

namespace fs {

// Valid UTF-8 as is; each invalid sequence becomes U+FFFD (Linux names are bytes, the interface's are text).
std::string lossy_utf8(std::string_view bytes);

} // namespace fs
