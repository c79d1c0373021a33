#pragma once

#include "base/result.h"

#include <string>
#include <vector>

namespace fs {

// Moves each item to the desktop trash (freedesktop trash through GIO), no dialog; items stay restorable.
// Fails with "no se pudo mandar a la papelera: {}" (GIO's message) at the first item that can't be trashed;
// never falls back to deleting.
Status trash(std::vector<std::string> const& paths);

} // namespace fs
