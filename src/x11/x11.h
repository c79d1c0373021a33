#pragma once

// One Xlib connection of our own, with its errors recorded instead of reported. Xlib's error and I/O
// error handlers are process-wide (and GDK installs its own): ours take the errors of our connections and
// pass every other display's to the handler they replaced.

#include "x11/xlib.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace x11 {

class Connection {
public:
    // nullptr when the display can't be opened.
    static std::unique_ptr<Connection> open();
    ~Connection();
    Connection(Connection const&) = delete;
    Connection& operator=(Connection const&) = delete;

    Display* display() const { return m_display; }
    Window root() const { return m_root; }
    Atom atom(char const* name);

    // X errors seen on this connection so far; sync() first to collect those of requests just sent.
    int errors() const;
    // The connection to the server broke; every later call does nothing.
    bool lost() const;
    // XSync (nothing once lost). Answers whether the connection is still sound.
    bool sync();

    struct State;

private:
    Connection() = default;
    Display* m_display = nullptr;
    Window m_root = 0;
    std::shared_ptr<State> m_state;
    std::unordered_map<std::string, Atom> m_atoms;
};

// A property's raw items (format 8, 16 or 32: Xlib hands 32-bit items as longs).
struct Property {
    Atom type = 0;
    int format = 0;
    std::vector<unsigned char> bytes;  // format 8
    std::vector<long> items;           // format 16 or 32
};

// The whole property, or none when missing or unreadable. `type` AnyPropertyType by default.
std::optional<Property> read_property(Connection& x, Window window, Atom property, Atom type = AnyPropertyType);

std::vector<long> cardinals(Connection& x, Window window, char const* property);
std::optional<long> cardinal(Connection& x, Window window, char const* property);
std::vector<Atom> atoms(Connection& x, Window window, char const* property);
bool has_atom(Connection& x, Window window, char const* property, char const* value);

// XGetWindowAttributes succeeds.
bool window_exists(Connection& x, Window window);

// WM_STATE of a client: 1 normal, 3 iconic; none when it has no WM_STATE.
std::optional<long> wm_state(Connection& x, Window window);

// The top-level client holding `window` (see desktop::win::root_of).
Window client_of(Connection& x, Window window);

// _NET_ACTIVE_WINDOW, or the input focus's client without a window manager; 0 when none.
Window active_window(Connection& x);

// Sends a client message to the root (the EWMH way of asking the window manager).
void send_root_message(Connection& x, Window window, char const* type, long d0, long d1 = 0, long d2 = 0, long d3 = 0);

// Whether a window manager that speaks EWMH runs (_NET_SUPPORTING_WM_CHECK points at a live window).
bool has_window_manager(Connection& x);

} // namespace x11
