#pragma once

#include "base/result.h"

#include <string>
#include <vector>

namespace fs {

// Moves one item (a link itself, not its target) to the desktop trash through GIO's g_file_trash:
// $XDG_DATA_HOME/Trash for the home's file system, else the mount's .Trash-$UID. No dialog; the item
// stays restorable; never a permanent delete. Fails with GIO's message alone.
Status trash_item(std::string const& path);

// Moves each item to the trash in order. Fails with "no se pudo mandar a la papelera: {}" (GIO's
// message) at the first item that can't be trashed; the earlier ones stay in the trash.
Status trash(std::vector<std::string> const& paths);

} // namespace fs
