#pragma once

// The D-Bus side of the PC's state: logind on the system bus, the screensaver services on the session bus.

#include "machine/machine.h"

#include <optional>
#include <string>

namespace machine::detail {

// What a lock source said: nothing (it does not exist), or whether it reports locked. A present source
// that errs or is late reports locked.
using Lock = std::optional<bool>;

Lock logind_locked(Sources const& sources);
Lock screensaver_locked(Sources const& sources);

// logind's HandleLidSwitch (on battery) or HandleLidSwitchExternalPower; none when unreadable.
std::optional<std::string> lid_action(Sources const& sources, bool on_battery);

// An idle inhibitor's descriptor, or -1.
int inhibit_idle(Sources const& sources);

} // namespace machine::detail
