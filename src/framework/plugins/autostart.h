#pragma once

// Inside of the autostart plugin, for its tests.

#include <string>
#include <string_view>
#include <vector>

namespace framework::autostart {

// "$XDG_CONFIG_HOME/autostart/<identifier>.desktop" (default "~/.config/autostart/...").
std::string entry_path(std::string_view identifier);

// The whole desktop entry that starts `program` with `args`; the Exec line is quoted per the
// freedesktop.org Desktop Entry rules, so any bytes in the arguments come back unchanged.
std::string desktop_entry(std::string_view name, std::string_view program, std::vector<std::string> const& args);

} // namespace framework::autostart
