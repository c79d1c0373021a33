#include "framework/tray.h"

#include <libayatana-appindicator/app-indicator.h>

#include <gtk/gtk.h>

namespace framework {

struct Tray::Impl {
    TrayOptions options;
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;
    std::vector<std::unique_ptr<std::string>> ids; // handed to the signal handlers

    ~Impl() {
        if (indicator) g_object_unref(indicator);
        if (menu) g_object_unref(menu);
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
    impl->indicator = app_indicator_new(impl->options.id.c_str(), impl->options.icon.c_str(),
                                        APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!impl->indicator) return fail("no se pudo crear el icono de la bandeja");
    app_indicator_set_title(impl->indicator, impl->options.title.c_str());
    app_indicator_set_menu(impl->indicator, GTK_MENU(impl->menu));
    if (secondary) app_indicator_set_secondary_activate_target(impl->indicator, secondary);
    app_indicator_set_status(impl->indicator, APP_INDICATOR_STATUS_ACTIVE);
    return std::shared_ptr<Tray>(new Tray(std::move(impl)));
}

Tray::Tray(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Tray::~Tray() = default;

} // namespace framework
