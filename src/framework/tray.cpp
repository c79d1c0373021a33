#include "framework/tray.h"

#include "framework/runtime.h"
#include "framework/x11_query.h"

#include <libayatana-appindicator/app-indicator.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#undef Status // Xlib's macro would hide base/result.h's Status

#include <fmt/core.h>

namespace framework {

struct Tray::Impl {
    TrayOptions options;
    AppIndicator* indicator = nullptr;
    GDBusConnection* bus = nullptr;
    GtkWidget* menu = nullptr;
    std::vector<std::unique_ptr<std::string>> ids; // handed to the signal handlers
    // Registered with a StatusNotifierWatcher, as the indicator's last "connection-changed" said.
    bool registered = false;

    ~Impl() {
        if (indicator) {
            g_signal_handlers_disconnect_by_data(indicator, this);
            g_object_unref(indicator);
        }
        if (menu) g_object_unref(menu);
        if (bus) g_object_unref(bus);
    }

    static void connection_changed(AppIndicator*, gboolean connected, gpointer data) {
        static_cast<Impl*>(data)->registered = connected;
    }

    static void activated(GtkMenuItem*, gpointer data) {
        auto* self = static_cast<std::pair<Impl*, std::string*>*>(data);
        if (self->first->options.on_item) self->first->options.on_item(*self->second);
    }
};

Result<std::shared_ptr<Tray>> Tray::create(AppHandle app, TrayOptions options) {
    if (app.config().headless) return fail("no hay bandeja en el modo sin ventana");
    auto impl = std::make_unique<Impl>();
    impl->options = std::move(options);
    impl->menu = gtk_menu_new();
    if (!impl->menu) return fail("no se pudo crear el menú de la bandeja");
    g_object_ref_sink(impl->menu);
    GtkWidget* secondary = nullptr;
    for (auto const& item : impl->options.menu) {
        GtkWidget* widget = item.id.empty() ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(item.label.c_str());
        if (!widget) return fail("no se pudo crear un elemento del menú de la bandeja");
        if (!item.id.empty()) {
            impl->ids.push_back(std::make_unique<std::string>(item.id));
            auto* binding = new std::pair<Impl*, std::string*>(impl.get(), impl->ids.back().get());
            g_signal_connect_data(widget, "activate", G_CALLBACK(Impl::activated), binding,
                                  [](gpointer data, GClosure*) { delete static_cast<std::pair<Impl*, std::string*>*>(data); },
                                  GConnectFlags(0));
            if (item.id == impl->options.secondary_item) secondary = widget;
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(impl->menu), widget);
        gtk_widget_show(widget);
    }
    // The indicator asks for the session bus asynchronously and, now and then under load, is handed a
    // connection it cannot use and never registers. With the shared connection made here first, it gets
    // that one, ready.
    GError* error = nullptr;
    impl->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (error) g_error_free(error); // no session bus: the indicator falls back to the legacy tray
    impl->indicator = app_indicator_new(impl->options.id.c_str(), impl->options.icon.c_str(),
                                        APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!impl->indicator) return fail("no se pudo crear el icono de la bandeja");
    g_signal_connect(impl->indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED, G_CALLBACK(Impl::connection_changed), impl.get());
    app_indicator_set_title(impl->indicator, impl->options.title.c_str());
    app_indicator_set_menu(impl->indicator, GTK_MENU(impl->menu));
    if (secondary) app_indicator_set_secondary_activate_target(impl->indicator, secondary);
    app_indicator_set_status(impl->indicator, APP_INDICATOR_STATUS_ACTIVE);
    auto tray = std::shared_ptr<Tray>(new Tray(std::move(impl)));
    app.runtime()->set_tray(tray);
    return tray;
}

bool Tray::is_hosted() const {
    if (m_impl->registered) return true;
    // Without a watcher the library shows a GtkStatusIcon, which only a legacy tray that owns the
    // screen's system tray selection displays. The library doesn't expose that icon: ask the X server.
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
    std::string name = gdk_display_get_name(display);
    auto screen = x11::default_screen(name);
    if (!screen) return false;
    return x11::selection_owned(name, fmt::format("_NET_SYSTEM_TRAY_S{}", *screen)).value_or(false);
}

Tray::Tray(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Tray::~Tray() = default;

} // namespace framework
