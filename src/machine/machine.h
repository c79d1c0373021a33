#pragma once

// The PC's state as desktop control and phone access need it: power, the lock screen, whether injected
// input would reach the user's ordinary desktop, and the keep-awake request. Nothing here fails: every
// reading that can't be made gives its neutral value.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace machine {

struct MachineStatus {
    bool locked = false;
    bool interactive = false;
    bool onBattery = false;
    std::optional<std::uint8_t> battery;
    bool hasBattery = false;
    bool keepAwake = false;
    bool lidSleeps = false;
};

// Where the readings come from; tests point them at fixtures.
struct Sources {
    std::string sysfs_power = "/sys/class/power_supply";
    // The D-Bus address of the system bus; empty means the system's own.
    std::string system_bus;
    // A lock source that answers later than this counts as locked.
    std::chrono::milliseconds source_timeout{200};
};
void set_sources(Sources sources);
Sources sources();

MachineStatus status();

// True only when the X display opens, no lock source reports locked and no other client holds an
// active keyboard or pointer grab (a locker, a password prompt). A source that errs or is late counts
// as locked; a source that does not exist says nothing.
bool input_desktop_interactive();

// Takes (true) or releases (false) logind's idle inhibitor; repeated calls change nothing. A failure
// leaves the request not held.
void keep_awake(bool on);

} // namespace machine
