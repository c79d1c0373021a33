#pragma once

// Text helpers private to the fs area.

#include "base/text.h"

#include <string>
#include <string_view>

namespace fs::detail {

// Full Unicode lower-case mapping in the root locale (never the process locale).
std::string lower_case(std::string_view utf8);

} // namespace fs::detail
