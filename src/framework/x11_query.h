#pragma once

#include <optional>
#include <string>

// Questions to the X server about what it shows right now, asked over a connection of this module's own so
// any thread may ask, whatever GTK's main thread is doing. Each answers nullopt when the server cannot be asked.
namespace framework::x11 {

// Whether `window` is shown and active: not hidden (minimised) in its _NET_WM_STATE and, when the window
// manager names one, the _NET_ACTIVE_WINDOW. GTK hears of a minimise only once its main thread reads the
// event, which a busy main thread does late; the server knows at once.
std::optional<bool> shown_and_active(std::string const& display, unsigned long window);

// Whether some client owns the selection `name` (a legacy tray owns "_NET_SYSTEM_TRAY_S<screen>").
std::optional<bool> selection_owned(std::string const& display, std::string const& name);

// The number of the display's default screen.
std::optional<int> default_screen(std::string const& display);

} // namespace framework::x11
