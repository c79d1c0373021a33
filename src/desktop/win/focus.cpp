#include "desktop/win/detail/records.h"
#include "desktop/win/texts.h"


#include <chrono>
#include <climits>
#include <thread>

namespace desktop::win {

using x11::Connection;

namespace {

constexpr long SOURCE_PAGER = 2; // EWMH source indication: a pager, i.e. the user's own request

void activate(Connection& x, Window window) {
    x11::send_root_message(x, window, "_NET_ACTIVE_WINDOW", SOURCE_PAGER, CurrentTime, 0);
}

void set_focus(Connection& x, Window window) {
    // A window that is not viewable yet answers BadMatch; the error is recorded and the polls decide.
    XSetInputFocus(x.display(), window, RevertToParent, CurrentTime);
}

bool in_front(Connection& x, Window window) {
    Window active = x11::active_window(x);
    if (active == None) return false;
    return active == window || x11::client_of(x, active) == window;
}

bool poll(Connection& x, Window window, int times) {
    for (int i = 0; i < times; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (x.lost()) return false;
        if (in_front(x, window)) return true;
    }
    return false;
}

} // namespace

Status focus_window(WindowId id) {
    auto x = Connection::open();
    if (!x || id == 0 || id > ULONG_MAX || !x11::window_exists(*x, static_cast<Window>(id))) {
        return fail(text::WINDOW_GONE);
    }
    Window window = static_cast<Window>(id);
    bool manager = x11::has_window_manager(*x);
    if (detail::is_iconic(*x, window)) {
        // Asking the window manager to activate it also un-minimises it.
        if (manager) activate(*x, window);
        else XMapRaised(x->display(), window);
        x->sync();
    }
    if (in_front(*x, window)) return {};

    activate(*x, window);
    x->sync();
    if (poll(*x, window, 4)) return {};

    XRaiseWindow(x->display(), window);
    activate(*x, window);
    set_focus(*x, window);
    x->sync();
    if (poll(*x, window, 4)) return {};

    x11::send_root_message(*x, window, "_NET_RESTACK_WINDOW", SOURCE_PAGER, None, Above);
    XMapRaised(x->display(), window);
    set_focus(*x, window);
    x->sync();
    if (poll(*x, window, 8)) return {};
    if (!x11::window_exists(*x, window)) return fail(text::WINDOW_GONE);
    return fail(text::FOCUS_REFUSED);
}

Result<bool> close_window(WindowId id) {
    auto x = Connection::open();
    if (!x || id == 0 || id > ULONG_MAX || !x11::window_exists(*x, static_cast<Window>(id))) {
        return fail(text::WINDOW_GONE);
    }
    Window window = static_cast<Window>(id);
    Atom* protocols = nullptr;
    int count = 0;
    bool deletable = false;
    if (XGetWMProtocols(x->display(), window, &protocols, &count) && protocols) {
        Atom wm_delete = x->atom("WM_DELETE_WINDOW");
        for (int i = 0; i < count; ++i) deletable = deletable || protocols[i] == wm_delete;
        XFree(protocols);
    }
    // A window manager asked to close a window without WM_DELETE_WINDOW kills its client (unsaved work
    // lost), so such a window gets no request at all. The others get the message their close button sends.
    if (!deletable) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.send_event = True;
    event.xclient.display = x->display();
    event.xclient.window = window;
    event.xclient.message_type = x->atom("WM_PROTOCOLS");
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(x->atom("WM_DELETE_WINDOW"));
    event.xclient.data.l[1] = CurrentTime;
    int errors = x->errors();
    XSendEvent(x->display(), window, False, NoEventMask, &event);
    if (!x->sync() || x->errors() != errors) {
        if (!x11::window_exists(*x, window)) return fail(text::WINDOW_GONE);
        return false;
    }
    return true;
}

} // namespace desktop::win
