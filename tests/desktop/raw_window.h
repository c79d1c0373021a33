#pragma once

// A plain X window made by the test itself, for the properties GTK never writes (a Latin-1 WM_NAME, bad
// UTF-8, a shadow extent of a known size).

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

#include <chrono>
#include <string>
#include <thread>

namespace desktop_test {

class RawWindow {
public:
    RawWindow(int x, int y, int width, int height) {
        m_display = XOpenDisplay(nullptr);
        if (!m_display) return;
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), x, y, width, height, 0, 0, 0xffffff);
        Atom protocols = atom("WM_DELETE_WINDOW");
        XSetWMProtocols(m_display, m_window, &protocols, 1);
    }
    ~RawWindow() {
        if (!m_display) return;
        if (m_window) XDestroyWindow(m_display, m_window);
        XCloseDisplay(m_display);
    }
    RawWindow(RawWindow const&) = delete;
    RawWindow& operator=(RawWindow const&) = delete;

    Window id() const { return m_window; }
    Display* display() const { return m_display; }
    Atom atom(char const* name) { return XInternAtom(m_display, name, False); }

    void set_bytes(char const* property, char const* type, std::string const& bytes) {
        XChangeProperty(m_display, m_window, atom(property), atom(type), 8, PropModeReplace,
                        reinterpret_cast<unsigned char const*>(bytes.data()), static_cast<int>(bytes.size()));
    }
    void set_cardinals(char const* property, std::initializer_list<long> values, char const* type = "CARDINAL") {
        XChangeProperty(m_display, m_window, atom(property), atom(type), 32, PropModeReplace,
                        reinterpret_cast<unsigned char const*>(values.begin()), static_cast<int>(values.size()));
    }
    void set_no_delete() { XSetWMProtocols(m_display, m_window, nullptr, 0); }

    // Maps it and waits until the window manager (if any) has taken it.
    void show(bool managed = true) {
        XMapWindow(m_display, m_window);
        XSync(m_display, False);
        if (!managed) return;
        Atom wm_state = atom("WM_STATE");
        for (int i = 0; i < 100; ++i) {
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            XGetWindowProperty(m_display, m_window, wm_state, 0, 2, False, wm_state, &type, &format, &count, &after, &data);
            if (data) XFree(data);
            if (type == wm_state) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The frame extents arrive right after.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    void destroy() {
        XDestroyWindow(m_display, m_window);
        XSync(m_display, False);
        m_window = 0;
    }

    // Whether a WM_DELETE_WINDOW message reached it within a second.
    bool got_delete_request() {
        Atom protocols = atom("WM_PROTOCOLS");
        for (int i = 0; i < 50; ++i) {
            while (XPending(m_display)) {
                XEvent event;
                XNextEvent(m_display, &event);
                if (event.type == ClientMessage && event.xclient.message_type == protocols &&
                    static_cast<Atom>(event.xclient.data.l[0]) == atom("WM_DELETE_WINDOW")) {
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

private:
    Display* m_display = nullptr;
    Window m_window = 0;
};

} // namespace desktop_test
