#include "core/tray.h"

#include "framework/tray.h"
#include "framework/window.h"

#include <nlohmann/json.hpp>

namespace core {
namespace {

// Keeps the tray alive for the life of the program.
struct TrayState {
    std::shared_ptr<framework::Tray> tray;
};

} // namespace

Status build_tray(framework::AppHandle app) {
    framework::TrayOptions options;
    options.id = "main";
    options.title = "PellMorane";
    // The themed icon of the installed desktop entry, named after the identifier.
    options.icon = app.config().identifier;
    options.menu = {{"open", "Abrir PellMorane"}, {"", ""}, {"quit", "Salir de PellMorane"}};
    // An indicator opens its menu on every click; the middle click stands for the left click that
    // shows the window.
    options.secondary_item = "open";
    options.on_item = [app](std::string const& id) { on_tray_menu(app, id); };
    auto tray = framework::Tray::create(app, std::move(options));
    if (!tray) return fail(tray.error());
    app.manage(std::make_shared<TrayState>(TrayState{std::move(*tray)}));
    if (!app.config().hidden) show_main_window(app);
    return {};
}

void on_tray_menu(framework::AppHandle app, std::string const& id) {
    if (id == "open") show_main_window(app);
    else if (id == "quit") request_quit(app);
}

void show_main_window(framework::AppHandle app) {
    auto* window = app.main_window();
    if (!window) return;
    window->unminimize();
    window->show();
    window->focus();
}

void request_quit(framework::AppHandle app) {
    if (!app.main_window()) {
        app.exit(0);
        return;
    }
    show_main_window(app);
    // The page runs the quit flow (the unsaved-files question); a page that never loaded, or not yet, has
    // nothing to ask, so the program quits itself rather than leave "Salir" doing nothing.
    if (!app.listens("main", "hub://quit") || !app.emit_to("main", "hub://quit", nullptr)) app.exit(0);
}

bool started_hidden(std::vector<std::string> const& argv) {
    for (auto const& arg : argv)
        if (arg == "--hidden") return true;
    return false;
}

} // namespace core
