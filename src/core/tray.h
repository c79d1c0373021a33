#pragma once

// The tray, the main window's showing, and the two ways the program itself asks to end.

#include "base/result.h"
#include "framework/app.h"

#include <string>
#include <vector>

namespace core {

// Builds the tray icon "main" with its menu "Abrir PellMorane", a separator, "Salir de PellMorane",
// keeps it alive in a managed state, then shows the main window unless the program started hidden
// (the configuration's `hidden`). Fails with the tray's error text. Main thread.
Status build_tray(framework::AppHandle app);

// "open" shows the main window, "quit" asks to quit; other ids do nothing.
void on_tray_menu(framework::AppHandle app, std::string const& id);

// Un-minimises, shows and focuses the main window; nothing without one. Results are ignored.
void show_main_window(framework::AppHandle app);

// Without a main window: exit 0. Otherwise shows it and sends it "hub://quit" (null) so the interface
// can save first and call app_quit; exits 0 when that event can't be delivered.
void request_quit(framework::AppHandle app);

// Whether one of the process's arguments, the program's own path included, is exactly "--hidden".
bool started_hidden(std::vector<std::string> const& argv);

} // namespace core
