// A StatusNotifierWatcher for the tray tests, and a hand on the registered item's menu.
//   pm-sni-watcher serve          owns org.kde.StatusNotifierWatcher on the session bus; prints "ready",
//                                 then "registered <bus name> <object path>" for each item
//   pm-sni-watcher describe       prints the first registered item's Id and Title, one per line
//   pm-sni-watcher click <label>  sends com.canonical.dbusmenu Event(id, "clicked") to the menu item
//                                 with that label; exits 1 when there is none
#include <gio/gio.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr char const* WATCHER_NAME = "org.kde.StatusNotifierWatcher";
constexpr char const* WATCHER_PATH = "/StatusNotifierWatcher";

constexpr char const* WATCHER_XML = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

std::vector<std::string> g_items; // "<bus name><object path>"

void on_call(GDBusConnection* connection, char const* sender, char const*, char const*, char const* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
    if (std::strcmp(method, "RegisterStatusNotifierItem") == 0) {
        char const* given = nullptr;
        g_variant_get(parameters, "(&s)", &given);
        // Items pass either their object path (the sender is the bus name) or a bus name.
        std::string service = given[0] == '/' ? std::string(sender) : std::string(given);
        std::string path = given[0] == '/' ? std::string(given) : std::string("/StatusNotifierItem");
        g_items.push_back(service + path);
        std::printf("registered %s %s\n", service.c_str(), path.c_str());
        std::fflush(stdout);
        g_dbus_connection_emit_signal(connection, nullptr, WATCHER_PATH, WATCHER_NAME, "StatusNotifierItemRegistered",
                                      g_variant_new("(s)", g_items.back().c_str()), nullptr);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_property(GDBusConnection*, char const*, char const*, char const*, char const* name, GError**, gpointer) {
    if (std::strcmp(name, "RegisteredStatusNotifierItems") == 0) {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
        for (auto const& item : g_items) g_variant_builder_add(&builder, "s", item.c_str());
        return g_variant_builder_end(&builder);
    }
    if (std::strcmp(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
    return g_variant_new_int32(0);
}

int serve() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::fprintf(stderr, "no session bus: %s\n", error->message);
        return 1;
    }
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(WATCHER_XML, nullptr);
    static GDBusInterfaceVTable const vtable = {on_call, on_property, nullptr, {}};
    g_dbus_connection_register_object(bus, WATCHER_PATH, info->interfaces[0], &vtable, nullptr, nullptr, &error);
    auto* loop = g_main_loop_new(nullptr, FALSE);
    g_bus_own_name_on_connection(
        bus, WATCHER_NAME, G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, char const*, gpointer) {
            std::puts("ready");
            std::fflush(stdout);
        },
        [](GDBusConnection*, char const*, gpointer data) {
            std::fputs("lost the watcher name\n", stderr);
            g_main_loop_quit(static_cast<GMainLoop*>(data));
        },
        loop, nullptr);
    g_main_loop_run(loop);
    return 1;
}

// The first registered item, split into bus name and object path.
bool first_item(GDBusConnection* bus, std::string& service, std::string& path) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, WATCHER_NAME, WATCHER_PATH, "org.freedesktop.DBus.Properties", "Get",
                                                  g_variant_new("(ss)", WATCHER_NAME, "RegisteredStatusNotifierItems"),
                                                  G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) {
        std::fprintf(stderr, "watcher: %s\n", error->message);
        return false;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    bool found = false;
    if (g_variant_n_children(value) > 0) {
        char const* item = nullptr;
        g_variant_get_child(value, 0, "&s", &item);
        std::string text = item;
        auto slash = text.find('/');
        service = text.substr(0, slash);
        path = text.substr(slash);
        found = true;
    }
    g_variant_unref(value);
    g_variant_unref(reply);
    if (!found) std::fputs("no item is registered\n", stderr);
    return found;
}

GVariant* item_property(GDBusConnection* bus, std::string const& service, std::string const& path, char const* name) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, service.c_str(), path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                                                  g_variant_new("(ss)", "org.kde.StatusNotifierItem", name),
                                                  G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) {
        std::fprintf(stderr, "%s: %s\n", name, error->message);
        return nullptr;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
}

int describe() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    std::string service, path;
    if (!bus || !first_item(bus, service, path)) return 1;
    for (auto const* name : {"Id", "Title"}) {
        GVariant* value = item_property(bus, service, path, name);
        if (!value) return 1;
        std::printf("%s\n", g_variant_get_string(value, nullptr));
        g_variant_unref(value);
    }
    return 0;
}

// Finds the id of the layout node labelled `label`, depth first.
bool find_label(GVariant* node, std::string const& label, int& id) {
    int node_id = 0;
    GVariant* properties = nullptr;
    GVariant* children = nullptr;
    g_variant_get(node, "(i@a{sv}@av)", &node_id, &properties, &children);
    char const* text = nullptr;
    bool found = false;
    if (g_variant_lookup(properties, "label", "&s", &text) && label == text) {
        id = node_id;
        found = true;
    }
    for (gsize i = 0; !found && i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        found = find_label(child, label, id);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(properties);
    g_variant_unref(children);
    return found;
}

int click(std::string const& label) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    std::string service, path;
    if (!bus || !first_item(bus, service, path)) return 1;
    GVariant* menu = item_property(bus, service, path, "Menu");
    if (!menu) return 1;
    std::string menu_path = g_variant_get_string(menu, nullptr);
    g_variant_unref(menu);
    GVariant* layout = g_dbus_connection_call_sync(bus, service.c_str(), menu_path.c_str(), "com.canonical.dbusmenu", "GetLayout",
                                                   g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
                                                   G_VARIANT_TYPE("(u(ia{sv}av))"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!layout) {
        std::fprintf(stderr, "GetLayout: %s\n", error->message);
        return 1;
    }
    GVariant* root = g_variant_get_child_value(layout, 1);
    int id = -1;
    bool found = find_label(root, label, id);
    g_variant_unref(root);
    g_variant_unref(layout);
    if (!found) {
        std::fprintf(stderr, "no menu item labelled %s\n", label.c_str());
        return 1;
    }
    GVariant* done = g_dbus_connection_call_sync(bus, service.c_str(), menu_path.c_str(), "com.canonical.dbusmenu", "Event",
                                                 g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr,
                                                 G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!done) {
        std::fprintf(stderr, "Event: %s\n", error->message);
        return 1;
    }
    g_variant_unref(done);
    std::printf("clicked %d\n", id);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "serve") return serve();
    if (mode == "describe") return describe();
    if (mode == "click" && argc > 2) return click(argv[2]);
    std::fputs("usage: pm-sni-watcher serve | describe | click <label>\n", stderr);
    return 2;
}
