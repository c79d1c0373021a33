#pragma once

#include <string>

namespace base {

// A random version-4 UUID (the system's random source) as 32 lower-case hex digits, without hyphens.
std::string new_id();

} // namespace base
