#include "framework/command.h"
#include "framework/plugins/options.h"
#include "framework/plugins/plugins.h"
#include "proc/proc.h"

#include <fmt/core.h>
#include <libnotify/notify.h>

#include <mutex>

namespace framework {
namespace {

// libnotify keeps process-wide state and is not thread-safe.
std::mutex g_notify_mutex;
std::string g_desktop_entry;

void ensure_initialised_locked() {
    if (notify_is_initted()) return;
    char const* name = g_get_application_name();
    notify_init(name ? name : "pellmorane");
}

} // namespace

Status notify(std::string const& title, std::string const& body) {
    std::lock_guard lock(g_notify_mutex);
    ensure_initialised_locked();
    NotifyNotification* notice = notify_notification_new(title.c_str(), body.empty() ? nullptr : body.c_str(), nullptr);
    if (!g_desktop_entry.empty())
        notify_notification_set_hint(notice, "desktop-entry", g_variant_new_string(g_desktop_entry.c_str()));
    GError* error = nullptr;
    bool shown = notify_notification_show(notice, &error);
    g_object_unref(notice);
    if (shown) return {};
    std::string message = fmt::format("No se pudo mostrar la notificación: {}", error ? error->message : "sin detalle");
    if (error) g_error_free(error);
    return fail(message);
}

} // namespace framework

namespace framework::plugins {
namespace {

std::string text_field(Value const& options, char const* key) {
    auto found = options.is_object() ? options.find(key) : options.end();
    return found != options.end() && found->is_string() ? found->get<std::string>() : std::string();
}

} // namespace

void register_notification(Builder& builder) {
    {
        auto const& config = builder.handle().config();
        std::lock_guard lock(g_notify_mutex);
        if (!notify_is_initted()) notify_init(config.title.empty() ? config.product_name.c_str() : config.title.c_str());
        g_desktop_entry = config.identifier;
    }
    auto answer = [](Answer value) { return [value](CommandCall const&, Responder r) { r.resolve(value); }; };
    builder.plugin_operation("notification", "is_permission_granted", answer(true));
    builder.plugin_operation("notification", "request_permission", answer("granted"));
    builder.plugin_operation("notification", "permission_state", answer("granted"));
    builder.plugin_operation("notification", "check_permissions", answer(Answer{{"display", "granted"}}));
    auto show = [](CommandCall const& call, Responder r) {
        auto const& options = detail::options_of(call);
        auto title = text_field(options, "title");
        auto body = text_field(options, "body");
        // The D-Bus call may take a while when the notification service starts on demand.
        proc::run_blocking([title = std::move(title), body = std::move(body), r] {
            auto shown = notify(title, body);
            if (shown) r.resolve(nullptr);
            else r.reject(shown.error());
        });
    };
    builder.plugin_operation("notification", "notify", show);
    builder.plugin_operation("notification", "show", show);
    // The rest of the plugin's surface: nothing is kept, so each answers its empty value.
    for (auto op : {"batch", "cancel", "remove_active", "register_action_types", "register_listener",
                    "remove_listener", "create_channel", "delete_channel"})
        builder.plugin_operation("notification", op, answer(nullptr));
    for (auto op : {"get_pending", "get_active", "list_channels"})
        builder.plugin_operation("notification", op, answer(Answer::array()));
}

} // namespace framework::plugins
