#pragma once

// What the capture side asks of desktop control: whether the user's desktop is unlocked, and whether a
// window may be shown. One process-wide record, so tests can stand in for a locked screen or a blocked
// application.

#include "desktop/win/win.h"

#include <functional>
#include <optional>
#include <string>

namespace desktop::stream {

struct Environment {
    std::function<bool()> input_desktop_interactive;
    std::function<std::optional<std::string>(win::WindowInfo const&)> check_blocked;
};

// The record in use; its members are never empty.
Environment& environment();

// Puts back desktop control's own functions.
void reset_environment();

} // namespace desktop::stream
