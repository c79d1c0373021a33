#include "framework/x11_query.h"

// xcb rather than Xlib: its errors come back with the reply, so a window gone meanwhile never reaches
// GDK's process-wide Xlib error handler.
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace framework::x11 {
namespace {

struct Server {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    xcb_atom_t state = 0, hidden = 0, active = 0;
};

xcb_atom_t atom(xcb_connection_t* connection, char const* name) {
    auto cookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    xcb_atom_t found = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return found;
}

// Hands `each` a property's 32-bit values; answers false when the window or the property is missing.
template <class F>
bool read_property(Server const& server, xcb_window_t window, xcb_atom_t property, xcb_atom_t type, F each) {
    auto cookie = xcb_get_property(server.connection, 0, window, property, type, 0, 64);
    xcb_generic_error_t* error = nullptr;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(server.connection, cookie, &error);
    std::free(error);
    if (!reply) return false;
    bool present = reply->format == 32 && reply->value_len > 0;
    if (present) {
        auto* values = static_cast<uint32_t const*>(xcb_get_property_value(reply));
        for (uint32_t i = 0; i < reply->value_len; ++i) each(values[i]);
    }
    std::free(reply);
    return present;
}

// The module's one connection, opened on first use and again after it broke. Caller holds `lock`.
std::mutex lock;
Server server;
int screen_number = 0;

bool connected(std::string const& display) {
    if (server.connection && xcb_connection_has_error(server.connection)) {
        xcb_disconnect(server.connection);
        server = {};
    }
    if (server.connection) return true;
    xcb_connection_t* connection = xcb_connect(display.empty() ? nullptr : display.c_str(), &screen_number);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screen_number && screens.rem; ++i) xcb_screen_next(&screens);
    if (!screens.rem) {
        xcb_disconnect(connection);
        return false;
    }
    server = {connection, screens.data->root, atom(connection, "_NET_WM_STATE"),
              atom(connection, "_NET_WM_STATE_HIDDEN"), atom(connection, "_NET_ACTIVE_WINDOW")};
    return true;
}

} // namespace

std::optional<bool> shown_and_active(std::string const& display, unsigned long window) {
    std::lock_guard guard(lock);
    if (!connected(display)) return std::nullopt;
    bool hidden = false;
    read_property(server, static_cast<xcb_window_t>(window), server.state, XCB_ATOM_ATOM,
                  [&](uint32_t value) { hidden = hidden || value == server.hidden; });
    if (hidden) return false;
    xcb_window_t active = 0;
    bool named = read_property(server, server.root, server.active, XCB_ATOM_WINDOW,
                               [&](uint32_t value) { active = value; });
    if (xcb_connection_has_error(server.connection)) return std::nullopt;
    return !named || active == window;
}

std::optional<bool> selection_owned(std::string const& display, std::string const& name) {
    std::lock_guard guard(lock);
    if (!connected(display)) return std::nullopt;
    xcb_atom_t selection = atom(server.connection, name.c_str());
    if (selection == XCB_ATOM_NONE) return std::nullopt;
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(server.connection, xcb_get_selection_owner(server.connection, selection), nullptr);
    if (!reply) return std::nullopt;
    bool owned = reply->owner != XCB_NONE;
    std::free(reply);
    return owned;
}

std::optional<int> default_screen(std::string const& display) {
    std::lock_guard guard(lock);
    if (!connected(display)) return std::nullopt;
    return screen_number;
}

} // namespace framework::x11
