#pragma once

#include "framework/app.h"

namespace core {

// Sends every finished git and gh run to the interface as "proc://log" through `app`. The first call
// wins; later ones change nothing, so it may be called from the set-up hook and from each command.
void attach_proc_log(framework::AppHandle app);

} // namespace core
