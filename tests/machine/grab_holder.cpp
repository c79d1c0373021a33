// A test X client that holds an active keyboard grab, as a password prompt does, until its input ends.
// Prints "grabbed" once the grab is held.

#include <X11/Xlib.h>

#include <cstdio>
#include <unistd.h>

int main() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 1;
    Window root = DefaultRootWindow(display);
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (XGrabKeyboard(display, root, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess) {
            XSync(display, False);
            std::printf("grabbed\n");
            std::fflush(stdout);
            char byte;
            while (::read(0, &byte, 1) > 0) {
            }
            XCloseDisplay(display);
            return 0;
        }
        ::usleep(50000);
    }
    return 1;
}
