#pragma once

#include "proc/text.h"

namespace fs {

// Linux names are bytes, the interface's are text: the runner's one decoder serves both.
using proc::lossy_utf8;

} // namespace fs
