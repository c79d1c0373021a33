#pragma once

// Every X header the window layer uses, in one place: Xlib defines `Status` as a macro, which would hide
// the project's own Status, so it is undefined once they are all in (X functions answer plain ints).

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#undef Status
