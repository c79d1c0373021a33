// Desktop notifications against a notification service of the test's own: a private D-Bus session
// (dbus-daemon) where the test owns org.freedesktop.Notifications and writes down what it is sent.
#include "framework/plugins/plugins.h"
#include "proc/proc.h"
#include "proc/test_home.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr char const* INTERFACE_XML = R"(<node><interface name="org.freedesktop.Notifications">
  <method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/><arg type="s" direction="out"/></method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
</interface></node>)";

struct Notice {
    std::string app_name, summary, body, desktop_entry;
};

// A private session bus for this process, and a notification service on it that can be switched on.
class Session {
public:
    Session() {
        proc::SpawnOptions options{.program = "dbus-daemon", .args = {"--config-file=" PM_TEST_SESSION_BUS_CONF, "--nofork", "--print-address=1", "--nopidfile"}};
        auto started = proc::Supervised::start(options, [this](proc::OutputEvent const& event) {
            std::lock_guard lock(m_mutex);
            if (event.kind == proc::OutputEvent::Kind::stdout_line && m_address.empty()) m_address = event.line;
            m_changed.notify_all();
        });
        if (!started) return;
        m_daemon = std::move(*started);
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, 20s, [&] { return !m_address.empty(); });
        // libnotify finds the session bus through the environment, on first use.
        setenv("DBUS_SESSION_BUS_ADDRESS", m_address.c_str(), 1);
    }

    ~Session() {
        if (m_loop) g_main_loop_quit(m_loop);
        if (m_service.joinable()) m_service.join();
    }

    bool ready() const { return !m_address.empty(); }

    // Owns the service's name on a connection of its own, served on its own thread.
    void start_service() {
        m_service = std::thread([this] {
            GMainContext* context = g_main_context_new();
            g_main_context_push_thread_default(context);
            GError* error = nullptr;
            GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
                m_address.c_str(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error);
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(INTERFACE_XML, nullptr);
            static GDBusInterfaceVTable const vtable = {&Session::on_call, nullptr, nullptr, {}};
            g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0], &vtable, this,
                                              nullptr, nullptr);
            GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                          "org.freedesktop.DBus", "RequestName",
                                                          g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
                                                          nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
            if (reply) g_variant_unref(reply);
            {
                std::lock_guard lock(m_mutex);
                m_loop = g_main_loop_new(context, FALSE);
                m_serving = true;
            }
            m_changed.notify_all();
            g_main_loop_run(m_loop);
            g_main_loop_unref(m_loop);
            g_dbus_node_info_unref(node);
            g_object_unref(bus);
            g_main_context_pop_thread_default(context);
            g_main_context_unref(context);
        });
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, 20s, [&] { return m_serving; });
    }

    std::vector<Notice> notices() {
        std::lock_guard lock(m_mutex);
        return m_notices;
    }

private:
    static void on_call(GDBusConnection*, char const*, char const*, char const*, char const* method, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<Session*>(data);
        std::string name = method;
        if (name == "GetCapabilities") {
            char const* none[] = {nullptr};
            return g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", none));
        }
        if (name == "GetServerInformation")
            return g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "test", "1", "1.2"));
        if (name != "Notify") return g_dbus_method_invocation_return_value(invocation, nullptr);
        char const *app, *icon, *summary, *body;
        guint32 replaces;
        GVariant *actions, *hints;
        gint32 timeout;
        g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints, &timeout);
        char const* entry = nullptr;
        g_variant_lookup(hints, "desktop-entry", "&s", &entry);
        {
            std::lock_guard lock(self->m_mutex);
            self->m_notices.push_back({app, summary, body, entry ? entry : ""});
        }
        g_variant_unref(actions);
        g_variant_unref(hints);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 7u));
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_address;
    std::unique_ptr<proc::Supervised> m_daemon;
    std::thread m_service;
    GMainLoop* m_loop = nullptr;
    bool m_serving = false;
    std::vector<Notice> m_notices;
};

class Notification : public proc_test::TempHome {};

TEST_F(Notification, ReachesTheNotificationServiceOrSaysWhyNot) {
    Session session;
    ASSERT_TRUE(session.ready()) << "dbus-daemon did not start";
    framework::Config config;
    config.product_name = "pellmorane";
    config.identifier = "com.pellmorane.notification-test";
    config.title = "PellMorane";
    framework::Builder builder(config);
    framework::plugins::register_notification(builder);

    auto missing = framework::notify("Sin servicio", "nadie escucha");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("No se pudo mostrar la notificación: ")) << missing.error();

    session.start_service();
    auto shown = framework::notify("Sesión terminada", "«Arreglar el login» está lista");
    ASSERT_TRUE(shown) << shown.error();
    auto notices = session.notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].app_name, "PellMorane");
    EXPECT_EQ(notices[0].summary, "Sesión terminada");
    EXPECT_EQ(notices[0].body, "«Arreglar el login» está lista");
    EXPECT_EQ(notices[0].desktop_entry, "com.pellmorane.notification-test");
}

} // namespace
