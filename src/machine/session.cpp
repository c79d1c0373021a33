#include "machine/session.h"

#include "x11/x11.h"

namespace machine::detail {

SessionProbe probe_session() {
    SessionProbe probe;
    auto x = x11::Connection::open();
    if (!x) return probe;
    probe.display = true;
    Display* display = x->display();

    if (auto status = x11::read_property(*x, x->root(), x->atom("_SCREENSAVER_STATUS"));
        status && status->format == 32 && !status->items.empty()) {
        auto state = static_cast<Atom>(status->items.front());
        probe.screensaver = state == x->atom("LOCK") || state == x->atom("BLANK");
    }

    // Off-screen, override-redirect and input-only: the window manager never sees it and nothing shows.
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    Window window = XCreateWindow(display, x->root(), -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent,
                                  CWOverrideRedirect, &attributes);
    XMapWindow(display, window);
    if (!x->sync()) {
        probe.grabbed = true;
        return probe;
    }
    int keyboard = XGrabKeyboard(display, window, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (keyboard == GrabSuccess) XUngrabKeyboard(display, CurrentTime);
    int pointer = XGrabPointer(display, window, False, 0, GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
    if (pointer == GrabSuccess) XUngrabPointer(display, CurrentTime);
    // A button held down (a drag, ours or the user's) gives the window under it the pointer until the
    // release: that grab is the drag itself, not a prompt keeping input away.
    bool button_held = false;
    if (pointer == AlreadyGrabbed) {
        Window root = None, child = None;
        int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
        unsigned int mask = 0;
        if (XQueryPointer(display, x->root(), &root, &child, &root_x, &root_y, &win_x, &win_y, &mask))
            button_held = (mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask)) != 0;
    }
    XDestroyWindow(display, window);
    x->sync();
    // GrabNotViewable or GrabFrozen would also mean input can't land where we send it.
    probe.grabbed = keyboard != GrabSuccess || (pointer != GrabSuccess && !button_held);
    return probe;
}

} // namespace machine::detail
