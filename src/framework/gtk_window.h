#pragma once

// The main window: GTK 3 with a WebKitGTK web view showing the program's own page, and the page's
// bridge transport (a user script in, script messages out).

#include "base/result.h"
#include "framework/fwd.h"

#include <memory>
#include <string>
#include <string_view>

typedef struct _GtkWindow GtkWindow;

namespace framework {

// Builds the main window, hidden, loading Config::start_path from the program's scheme. Call on the
// main thread after gtk_init. Fails when the web view's data folder can't be made.
Result<std::shared_ptr<Window>> create_main_window(Runtime& runtime);

// The GTK window behind `window` (for dialogs' parent), or null when it isn't the GTK main window or
// is gone. Main thread only.
GtkWindow* native_window(Window* window);

// `text` as a JavaScript string literal (double-quoted; U+2028 and U+2029 escaped, invalid UTF-8
// replaced by U+FFFD).
std::string js_string_literal(std::string_view text);

} // namespace framework
