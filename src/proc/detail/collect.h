#pragma once

#include "proc/proc.h"

namespace proc::detail {

// How standard output is taken: up to `limit` bytes (capture()), opening with a size line
// (ProcRequest::size_line) when `size_line` is given, and checked for UTF-8 piece by piece as it comes,
// while each piece is still in the cache, when `check_utf8` is set (Captured::out_utf8).
struct OutputShape {
    std::size_t limit = NO_OUTPUT_LIMIT;
    std::function<std::optional<std::size_t>(std::string_view)> const* size_line = nullptr;
    bool check_utf8 = false;
};

// Drives a started child to its end as capture() describes, standard output taken as `shape` says.
// Fails only when poll fails, with the system's text; the child is killed and reaped first.
Result<Captured> collect(Process& child, std::optional<std::string> const& input, std::chrono::milliseconds timeout,
                         OnWriteError on_write_error, OutputShape const& shape);

} // namespace proc::detail
