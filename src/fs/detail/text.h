#pragma once

// Text helpers private to the fs area.

#include "fs/text.h"

#include <string>
#include <string_view>

namespace fs::detail {

using fs::lossy_utf8;

// Full Unicode lower-case mapping in the root locale (never the process locale).
std::string lower_case(std::string_view utf8);

// The system's text for an error number, in English whatever the locale.
std::string system_text(int error);

} // namespace fs::detail
