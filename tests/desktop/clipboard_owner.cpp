// A clipboard owner for the clipboard tests. "busy": takes the CLIPBOARD selection and never answers a
// request. "image": offers only image/png and refuses every text target. Prints "ready" once it owns the
// selection, then serves until killed.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    bool busy = argc > 1 && std::strcmp(argv[1], "busy") == 0;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 1;
    Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    Atom targets = XInternAtom(display, "TARGETS", False);
    Atom png = XInternAtom(display, "image/png", False);
    XSetSelectionOwner(display, clipboard, window, CurrentTime);
    if (XGetSelectionOwner(display, clipboard) != window) return 1;
    std::puts("ready");
    std::fflush(stdout);
    while (true) {
        XEvent event;
        XNextEvent(display, &event);
        if (busy || event.type != SelectionRequest) continue;
        auto const& request = event.xselectionrequest;
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        reply.property = None;
        if (request.target == targets) {
            long list[] = {static_cast<long>(targets), static_cast<long>(png)};
            XChangeProperty(display, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(list), 2);
            reply.property = request.property;
        } else if (request.target == png) {
            unsigned char bytes[] = {0x89, 'P', 'N', 'G'};
            XChangeProperty(display, request.requestor, request.property, png, 8, PropModeReplace, bytes, 4);
            reply.property = request.property;
        }
        XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(display);
    }
}
