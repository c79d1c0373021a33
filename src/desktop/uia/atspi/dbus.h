#pragma once

// The D-Bus pieces the accessibility backend is built of: replies, calls, error texts, and the two kinds of
// connection straight to an application (libdbus for state-changing calls, GDBus for reads).

#include <dbus/dbus.h>
#include <gio/gio.h>

#include <string>
#include <utility>

namespace desktop::uia::atspi {

inline constexpr char const* ROOT_PATH = "/org/a11y/atspi/accessible/root";
inline constexpr char const* ACCESSIBLE = "org.a11y.atspi.Accessible";

struct Variant {
    GVariant* value = nullptr;
    Variant() = default;
    explicit Variant(GVariant* v) : value(v) {}
    Variant(Variant&& other) noexcept : value(std::exchange(other.value, nullptr)) {}
    Variant& operator=(Variant&& other) noexcept {
        std::swap(value, other.value);
        return *this;
    }
    ~Variant() {
        if (value) g_variant_unref(value);
    }
};

struct Call {
    std::string app;
    std::string path;
    char const* interface = ACCESSIBLE;
    char const* method = "";
    GVariant* arguments = nullptr; // floating; consumed
    char const* reply_type = nullptr;
    // A call that may run the application's own handlers (focus, scrolling) goes over the bus, like the
    // state-changing ones never over the connection that carries reads (see Peers).
    bool over_bus = false;
};

// GLib's message, without the remote error's prefix.
std::string error_text(GError* error);
// A time-out or "no reply".
bool timed_out(GError const* error);
// What the agent is told of a failed call: GLib's own messages are English and name bus internals.
std::string failure_text(GError* error);

void close_direct(DBusConnection* connection);
// Connections straight to an application that an abandoned worker left possibly inside a call's dispatch
// (see Peers): kept open, the oldest closed beyond a bound.
void keep_spent(DBusConnection* connection);
// Whatever came in on a connection that carries one call at a time, besides that call's reply: dropped.
void drop_incoming(DBusConnection* connection);
// A state-changing call's arguments (a tuple of numbers and strings) appended to a libdbus message;
// false for any other kind.
bool append_arguments(DBusMessage* message, GVariant* arguments);
void close_peer(GDBusConnection* connection);

// Runs `context` until `done` is set (by a callback on it) or `ms` have passed.
void wait_for(GMainContext* context, bool const& done, guint ms);

} // namespace desktop::uia::atspi
