#pragma once

// Text helpers private to the fs area.

#include "fs/text.h"

#include <string>
#include <string_view>

namespace fs::detail {

using fs::lossy_utf8;
using proc::system_text;

// Full Unicode lower-case mapping in the root locale (never the process locale).
std::string lower_case(std::string_view utf8);

} // namespace fs::detail
