#pragma once

// The pieces of a window record, on a connection the caller already holds.

#include "x11/x11.h"
#include "desktop/win/win.h"

namespace desktop::win::detail {

using x11::Connection;

std::string latin1_to_utf8(std::vector<unsigned char> const& bytes);
std::string title_of(Connection& x, Window window);
std::string class_of(Connection& x, Window window);
std::uint32_t pid_of(Connection& x, Window window);
bool is_iconic(Connection& x, Window window);
Rect rect_of(Connection& x, Window window);
std::optional<WindowInfo> info_of(Connection& x, Window window, Window foreground);

} // namespace desktop::win::detail
