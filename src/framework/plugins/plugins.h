#pragma once

// The framework's plugins. The core registers them in this order: single instance, autostart, spawn,
// dialog, opener, notification. Each adds its "plugin:<name>|<operation>" operations and hooks to the
// builder; the capability decides which of them the page may call.

#include "base/result.h"
#include "framework/app.h"

#include <functional>
#include <string>
#include <vector>

namespace framework::plugins {

// Called on the main thread of the first instance with the second launch's arguments (as main got
// them, without the program) and its working folder.
using SecondInstance = std::function<void(AppHandle app, std::vector<std::string> args, std::string cwd)>;

// One instance per user and identifier, over a Unix socket in $XDG_RUNTIME_DIR (else /tmp). Runs as a
// before_run hook: when a first instance answers, this process hands over Config::args and its working
// folder and ends right there with std::exit(0) (standard streams flushed first, so the loop never
// starts). Otherwise it listens; a failure to listen only loses the feature (logged).
void register_single_instance(Builder& builder, SecondInstance on_second);

// "plugin:autostart|enable", "disable", "is_enabled": an XDG autostart entry that starts this program
// with `args`. The page is never granted them; the core uses framework::autostart below.
void register_autostart(Builder& builder, std::vector<std::string> args);

// "plugin:shell|execute", "spawn", "kill", "stdin_write" on top of src/proc. Never granted to the page.
void register_spawn(Builder& builder);

// "plugin:dialog|open", "save", "message": modal GTK dialogs over the main window. Without a window
// (headless) they answer null (message: false) at once.
void register_dialog(Builder& builder);

// "plugin:opener|open_url", "open_path", "reveal_item_in_dir".
void register_opener(Builder& builder);

// "plugin:notification|...": desktop notifications through libnotify; permission is always granted.
void register_notification(Builder& builder);

} // namespace framework::plugins

namespace framework::autostart {

// Whether the autostart entry exists. Fails with the system's text when it can't be looked at.
Result<bool> is_enabled(AppHandle app);
// Writes the entry (atomically, 0600) with the program's absolute path and the plugin's arguments.
// Fails when the autostart plugin was not registered or the file can't be written.
Status enable(AppHandle app);
// Removes the entry; an entry that is already gone is not an error.
Status disable(AppHandle app);

} // namespace framework::autostart

namespace framework::opener {

// Opens a mailto:, tel:, http: or https: URL with the user's default program. Any other URL fails with
// "Not allowed to open url <url>" and launches nothing; a launch failure gives the system's text.
Status open_url(std::string const& url);

} // namespace framework::opener

namespace framework {

// Shows a desktop notification; fails with libnotify's text (e.g. no notification service).
Status notify(std::string const& title, std::string const& body);

} // namespace framework
