#pragma once

// What the X session says about whether injected input would reach the user's desktop.

#include <optional>

namespace machine::detail {

struct SessionProbe {
    bool display = false;               // the display opened
    bool grabbed = false;               // another client holds an active keyboard or pointer grab
    std::optional<bool> screensaver;    // xscreensaver's _SCREENSAVER_STATUS says LOCK or BLANK; none without it
};

// A momentary grab of keyboard and pointer on a window of our own (released at once) tells whether
// another client holds one: a locker such as i3lock, or a password prompt that took the keyboard.
SessionProbe probe_session();

} // namespace machine::detail
