#include "machine/logind.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <unistd.h>

namespace machine::detail {
namespace {

constexpr char const* LOGIN1 = "org.freedesktop.login1";
constexpr char const* LOGIN1_PATH = "/org/freedesktop/login1";
constexpr char const* MANAGER = "org.freedesktop.login1.Manager";

struct Bus {
    GDBusConnection* connection = nullptr;
    ~Bus() {
        if (connection) g_object_unref(connection);
    }
};

// A private connection each time, so that a bus that went away or a test's own bus is never cached.
Bus open_bus(GBusType type, std::string const& address) {
    Bus bus;
    GError* error = nullptr;
    if (!address.empty()) {
        bus.connection = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
    } else {
        gchar* found = g_dbus_address_get_for_bus_sync(type, nullptr, &error);
        if (found) {
            bus.connection = g_dbus_connection_new_for_address_sync(
                found,
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error);
            g_free(found);
        }
    }
    if (error) g_error_free(error);
    return bus;
}

struct Reply {
    GVariant* value = nullptr;
    bool failed = false;
    std::string error_name;
    ~Reply() {
        if (value) g_variant_unref(value);
    }
};

Reply call(Bus const& bus, char const* name, char const* path, char const* interface, char const* method,
           GVariant* parameters, GVariantType const* type, int timeout_ms, GUnixFDList** fds = nullptr) {
    Reply reply;
    GError* error = nullptr;
    if (fds) {
        reply.value = g_dbus_connection_call_with_unix_fd_list_sync(bus.connection, name, path, interface, method,
                                                                    parameters, type, G_DBUS_CALL_FLAGS_NONE,
                                                                    timeout_ms, nullptr, fds, nullptr, &error);
    } else {
        reply.value = g_dbus_connection_call_sync(bus.connection, name, path, interface, method, parameters, type,
                                                  G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, &error);
    }
    if (error) {
        reply.failed = true;
        if (gchar* remote = g_dbus_error_get_remote_error(error)) {
            reply.error_name = remote;
            g_free(remote);
        }
        g_error_free(error);
    }
    return reply;
}

bool has_owner(Bus const& bus, char const* name, int timeout_ms) {
    auto reply = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                      g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), timeout_ms);
    if (reply.failed || !reply.value) return false;
    gboolean owned = FALSE;
    g_variant_get(reply.value, "(b)", &owned);
    return owned;
}

// A property's value (unwrapped from its variant), or null.
GVariant* property(Bus const& bus, char const* name, char const* path, char const* interface, char const* key,
                   int timeout_ms, bool& failed) {
    auto reply = call(bus, name, path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, key),
                      G_VARIANT_TYPE("(v)"), timeout_ms);
    failed = reply.failed || !reply.value;
    if (failed) return nullptr;
    GVariant* inner = nullptr;
    g_variant_get(reply.value, "(v)", &inner);
    return inner;
}

int timeout_of(Sources const& sources) { return static_cast<int>(sources.source_timeout.count()); }

} // namespace

Lock logind_locked(Sources const& sources) {
    auto bus = open_bus(G_BUS_TYPE_SYSTEM, sources.system_bus);
    if (!bus.connection) return std::nullopt;
    int timeout = timeout_of(sources);
    if (!has_owner(bus, LOGIN1, timeout)) return std::nullopt;
    auto session = call(bus, LOGIN1, LOGIN1_PATH, MANAGER, "GetSessionByPID",
                        g_variant_new("(u)", static_cast<guint32>(::getpid())), G_VARIANT_TYPE("(o)"), timeout);
    // A process outside any session (a service, a test runner) has no session to be locked.
    if (session.failed && session.error_name == "org.freedesktop.login1.NoSessionForPID") return std::nullopt;
    if (session.failed || !session.value) return true;
    gchar* path = nullptr;
    g_variant_get(session.value, "(o)", &path);
    bool failed = false;
    GVariant* hint = property(bus, LOGIN1, path, "org.freedesktop.login1.Session", "LockedHint", timeout, failed);
    g_free(path);
    if (failed || !hint) return true;
    bool locked = !g_variant_is_of_type(hint, G_VARIANT_TYPE_BOOLEAN) || g_variant_get_boolean(hint);
    g_variant_unref(hint);
    return locked;
}

Lock screensaver_locked(Sources const& sources) {
    auto bus = open_bus(G_BUS_TYPE_SESSION, "");
    if (!bus.connection) return std::nullopt;
    int timeout = timeout_of(sources);
    struct Service {
        char const* name;
        char const* path;
    };
    Lock answer;
    for (Service service : {Service{"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver"},
                            Service{"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver"}}) {
        if (!has_owner(bus, service.name, timeout)) continue;
        auto reply = call(bus, service.name, service.path, service.name, "GetActive", nullptr, G_VARIANT_TYPE("(b)"),
                          timeout);
        bool active = true;
        if (!reply.failed && reply.value) {
            gboolean value = TRUE;
            g_variant_get(reply.value, "(b)", &value);
            active = value;
        }
        answer = answer.value_or(false) || active;
    }
    return answer;
}

std::optional<std::string> lid_action(Sources const& sources, bool on_battery) {
    auto bus = open_bus(G_BUS_TYPE_SYSTEM, sources.system_bus);
    if (!bus.connection) return std::nullopt;
    bool failed = false;
    GVariant* value = property(bus, LOGIN1, LOGIN1_PATH, MANAGER,
                               on_battery ? "HandleLidSwitch" : "HandleLidSwitchExternalPower", timeout_of(sources),
                               failed);
    if (failed || !value) return std::nullopt;
    std::optional<std::string> action;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) action = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    return action;
}

int inhibit_idle(Sources const& sources) {
    auto bus = open_bus(G_BUS_TYPE_SYSTEM, sources.system_bus);
    if (!bus.connection) return -1;
    GUnixFDList* fds = nullptr;
    // Longer than a lock probe: nobody waits on this answer but the caller that asked for it.
    auto reply = call(bus, LOGIN1, LOGIN1_PATH, MANAGER, "Inhibit",
                      g_variant_new("(ssss)", "idle", "PellMorane", "PellMorane: acceso desde el celular activo", "block"),
                      G_VARIANT_TYPE("(h)"), 5000, &fds);
    int fd = -1;
    if (!reply.failed && reply.value && fds) {
        gint32 index = -1;
        g_variant_get(reply.value, "(h)", &index);
        GError* error = nullptr;
        fd = g_unix_fd_list_get(fds, index, &error);
        if (error) g_error_free(error);
    }
    if (fds) g_object_unref(fds);
    return fd;
}

} // namespace machine::detail
