#pragma once

#include <cstddef>
#include <string>

namespace base {

// Room in `into` for `wanted` bytes, what it holds kept. A large buffer asks for huge pages before anything
// is copied into it: filling 100 MB of fresh 4 KiB pages costs more in page faults than the copying itself.
void make_room(std::string& into, std::size_t wanted);

} // namespace base
