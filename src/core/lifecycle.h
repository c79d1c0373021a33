#pragma once

// What exists, in which order it comes into being, and in which order it goes away.

#include "base/result.h"
#include "framework/app.h"

#include <optional>

namespace core {

// The application handle once set-up has begun; nothing before. Written once, never cleared.
std::optional<framework::AppHandle> app_handle();

// The set-up hook, once on the main thread; fails only when the tray can't be built.
Status setup(framework::AppHandle app);

// The exit handler, on the main thread, when the loop ends.
void shutdown(framework::AppHandle app);

} // namespace core
