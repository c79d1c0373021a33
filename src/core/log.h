#pragma once

#include <string_view>

namespace core {

// The core's log target; the subsystems use "tamblor::live", "tamblor::push", ...
inline constexpr std::string_view LOG_TARGET = "tamblor";

} // namespace core
