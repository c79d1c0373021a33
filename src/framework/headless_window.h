#pragma once

// The main window of the headless mode: no pixels, only the state the page's window operations set, so
// they act and the queries answer as they do with the real window.

#include "framework/fwd.h"

#include <memory>

namespace framework {

// Shown unless the program started hidden, never focused at start. Its destroy ends the program as the
// real window's does. It is never in front of the user: nobody looks at a headless program.
std::shared_ptr<Window> create_headless_window(Runtime& runtime);

} // namespace framework
