#pragma once

#include <string>
#include <string_view>

namespace base {

// A fresh secret for a client to present (the phone's token, the desktop control endpoint's): 64 lower-case
// hex digits, two random v4 UUIDs undashed and joined.
std::string new_token();

// Whether `presented` is `expected`, compared in constant time; an empty `presented` never matches, so an
// unset secret lets nobody in.
bool token_matches(std::string_view expected, std::string_view presented);

} // namespace base
