#include "desktop/uia/atspi/dbus.h"

#include "base/log.h"
#include "base/text.h"
#include "desktop/uia/texts.h"

#include <deque>
#include <mutex>

namespace desktop::uia::atspi {

std::string error_text(GError* error) {
    if (!error) return "error desconocido";
    if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
    return std::string(base::trim(error->message ? error->message : ""));
}

bool timed_out(GError const* error) {
    return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT);
}

std::string failure_text(GError* error) {
    if (timed_out(error)) return text::NOT_ANSWERING;
    logging::debug(logging::Target::UIA, "[desktop] accesibilidad: {}", error_text(error));
    bool gone = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
                g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
                g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
                g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
                g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_DISCONNECTED) ||
                g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED);
    return gone ? text::GONE : text::WORKER_FAILED;
}

void close_direct(DBusConnection* connection) {
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
}

void keep_spent(DBusConnection* connection) {
    static std::mutex mutex;
    static std::deque<DBusConnection*> kept;
    std::lock_guard lock(mutex);
    kept.push_back(connection);
    while (kept.size() > 256) {
        close_direct(kept.front());
        kept.pop_front();
    }
}

void drop_incoming(DBusConnection* connection) {
    while (DBusMessage* message = dbus_connection_pop_message(connection)) dbus_message_unref(message);
}

bool append_arguments(DBusMessage* message, GVariant* arguments) {
    if (!arguments) return true;
    DBusMessageIter iter;
    dbus_message_iter_init_append(message, &iter);
    for (gsize i = 0; i < g_variant_n_children(arguments); ++i) {
        GVariant* child = g_variant_get_child_value(arguments, i);
        bool appended = false;
        if (g_variant_is_of_type(child, G_VARIANT_TYPE_INT32)) {
            dbus_int32_t value = g_variant_get_int32(child);
            appended = dbus_message_iter_append_basic(&iter, DBUS_TYPE_INT32, &value);
        } else if (g_variant_is_of_type(child, G_VARIANT_TYPE_UINT32)) {
            dbus_uint32_t value = g_variant_get_uint32(child);
            appended = dbus_message_iter_append_basic(&iter, DBUS_TYPE_UINT32, &value);
        } else if (g_variant_is_of_type(child, G_VARIANT_TYPE_STRING)) {
            char const* value = g_variant_get_string(child, nullptr);
            appended = dbus_message_iter_append_basic(&iter, DBUS_TYPE_STRING, &value);
        }
        g_variant_unref(child);
        if (!appended) return false;
    }
    return true;
}

void close_peer(GDBusConnection* connection) {
    g_dbus_connection_close(connection, nullptr, nullptr, nullptr);
    g_object_unref(connection);
}

void wait_for(GMainContext* context, bool const& done, guint ms) {
    bool waited_out = false;
    GSource* timer = g_timeout_source_new(ms);
    g_source_set_callback(timer, +[](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
    }, &waited_out, nullptr);
    g_source_attach(timer, context);
    while (!done && !waited_out) g_main_context_iteration(context, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
}

} // namespace desktop::uia::atspi
