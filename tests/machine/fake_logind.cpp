// A stand-in for org.freedesktop.login1 on a private bus (logind needs systemd as PID 1, which CI lacks):
// GetSessionByPID, the session's LockedHint, HandleLidSwitch*, and Inhibit returning a pipe whose
// closing it reports. Usage: fake_logind ADDRESS LOCKED(0|1) LID_ON_BATTERY LID_ON_MAINS.
// Prints "ready" once it owns the name, "inhibit WHAT WHO WHY MODE" per Inhibit and "released" when the
// client closes that descriptor. Reads "lock" and "unlock" lines on its standard input.

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

constexpr char const* XML = R"(<node>
  <interface name="org.freedesktop.login1.Manager">
    <method name="GetSessionByPID"><arg type="u" direction="in"/><arg type="o" direction="out"/></method>
    <method name="Inhibit"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="h" direction="out"/></method>
    <property name="HandleLidSwitch" type="s" access="read"/>
    <property name="HandleLidSwitchExternalPower" type="s" access="read"/>
  </interface>
  <interface name="org.freedesktop.login1.Session">
    <property name="LockedHint" type="b" access="read"/>
  </interface>
</node>)";

bool g_locked = false;
std::string g_lid_battery, g_lid_mains;

void say(std::string const& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

gboolean on_released(GIOChannel*, GIOCondition, gpointer) {
    say("released");
    return G_SOURCE_REMOVE;
}

void on_call(GDBusConnection*, char const*, char const*, char const*, char const* method, GVariant* parameters,
             GDBusMethodInvocation* invocation, gpointer) {
    if (std::strcmp(method, "GetSessionByPID") == 0) {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", "/org/freedesktop/login1/session/test"));
        return;
    }
    char const *what, *who, *why, *mode;
    g_variant_get(parameters, "(&s&s&s&s)", &what, &who, &why, &mode);
    say(std::string("inhibit ") + what + " " + who + " " + why + " " + mode);
    int ends[2];
    if (::pipe(ends) != 0) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "pipe");
        return;
    }
    GIOChannel* channel = g_io_channel_unix_new(ends[0]);
    g_io_add_watch(channel, static_cast<GIOCondition>(G_IO_HUP | G_IO_ERR | G_IO_IN), on_released, nullptr);
    GUnixFDList* list = g_unix_fd_list_new_from_array(&ends[1], 1); // takes the write end
    g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", 0), list);
    g_object_unref(list);
}

GVariant* on_get(GDBusConnection*, char const*, char const*, char const*, char const* property, GError**, gpointer) {
    if (std::strcmp(property, "LockedHint") == 0) return g_variant_new_boolean(g_locked);
    if (std::strcmp(property, "HandleLidSwitch") == 0) return g_variant_new_string(g_lid_battery.c_str());
    return g_variant_new_string(g_lid_mains.c_str());
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer) {
    gchar* line = nullptr;
    if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) return G_SOURCE_REMOVE;
    std::string command = g_strstrip(line);
    g_free(line);
    if (command == "lock") g_locked = true;
    if (command == "unlock") g_locked = false;
    say("ok " + command);
    return G_SOURCE_CONTINUE;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    g_locked = std::string(argv[2]) == "1";
    g_lid_battery = argv[3];
    g_lid_mains = argv[4];
    GError* error = nullptr;
    auto* bus = g_dbus_connection_new_for_address_sync(
        argv[1],
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus) {
        std::fprintf(stderr, "fake_logind: %s\n", error->message);
        return 1;
    }
    auto* info = g_dbus_node_info_new_for_xml(XML, nullptr);
    GDBusInterfaceVTable vtable{on_call, on_get, nullptr, {}};
    g_dbus_connection_register_object(bus, "/org/freedesktop/login1", info->interfaces[0], &vtable, nullptr, nullptr, nullptr);
    g_dbus_connection_register_object(bus, "/org/freedesktop/login1/session/test", info->interfaces[1], &vtable, nullptr,
                                      nullptr, nullptr);
    auto* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                              "RequestName", g_variant_new("(su)", "org.freedesktop.login1", 4u),
                                              G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) {
        std::fprintf(stderr, "fake_logind: %s\n", error->message);
        return 1;
    }
    g_variant_unref(reply);
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, nullptr);
    say("ready");
    g_main_loop_run(g_main_loop_new(nullptr, FALSE));
}
