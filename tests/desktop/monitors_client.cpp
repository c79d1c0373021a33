// Makes RandR monitors for the display tests and keeps them while it runs (the server drops a client's
// monitors when it disconnects): `pm-monitors NAME:WxH+X+Y[:primary] ...`, then one command per line on
// standard input: "delete NAME" answers {"deleted":"NAME"}; end of input quits.

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "pm-monitors: no display\n");
        return 1;
    }
    Window root = DefaultRootWindow(display);
    for (int i = 1; i < argc; ++i) {
        std::string entry = argv[i];
        auto colon = entry.find(':');
        std::string name = entry.substr(0, colon);
        std::string geometry = entry.substr(colon + 1);
        bool primary = geometry.find(":primary") != std::string::npos;
        int width = 0, height = 0, x = 0, y = 0;
        if (std::sscanf(geometry.c_str(), "%dx%d+%d+%d", &width, &height, &x, &y) != 4) {
            std::fprintf(stderr, "pm-monitors: bad geometry %s\n", argv[i]);
            return 2;
        }
        XRRMonitorInfo* monitor = XRRAllocateMonitor(display, 0);
        monitor->name = XInternAtom(display, name.c_str(), False);
        monitor->primary = primary;
        monitor->automatic = False;
        monitor->x = x;
        monitor->y = y;
        monitor->width = width;
        monitor->height = height;
        monitor->mwidth = width / 4;
        monitor->mheight = height / 4;
        XRRSetMonitor(display, root, monitor);
        XRRFreeMonitors(monitor);
    }
    XSync(display, False);
    std::printf("{\"ready\":true}\n");
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.rfind("delete ", 0) == 0) {
            std::string name = line.substr(7);
            XRRDeleteMonitor(display, root, XInternAtom(display, name.c_str(), False));
            XSync(display, False);
            std::printf("{\"deleted\":\"%s\"}\n", name.c_str());
            std::fflush(stdout);
        }
    }
    XCloseDisplay(display);
    return 0;
}
