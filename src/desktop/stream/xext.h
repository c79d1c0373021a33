#pragma once

// The X extension headers of the capture side. Their functions answer Xlib's `Status` (an int macro),
// which x11/xlib.h removes so the project's own Status stays visible: it is put back
// while these headers are read.

#include "x11/xlib.h"

#define Status int
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#undef Status
