#pragma once

namespace base {

// The most descriptors the program raises its soft limit to. Child processes inherit the soft limit,
// and some close every descriptor up to it before they start; a limit in the hundreds of thousands (the
// hard limit systemd sets) makes each of those starts slow for no gain here.
inline constexpr long DESCRIPTOR_CEILING = 65536;

// Raises the soft limit on open descriptors to the hard limit, at most `ceiling`; never lowers it. Answers
// the soft limit in force afterwards.
long raise_descriptor_limit(long ceiling = DESCRIPTOR_CEILING);

// The soft limit on open descriptors in force now.
long descriptor_limit();

} // namespace base
