#pragma once

#include "proc/proc.h"

namespace proc::detail {

// Drives a started child to its end as capture() describes. Fails only when poll fails, with the
// system's text; the child is killed and reaped first.
Result<Captured> collect(Process& child, std::optional<std::string> const& input, std::chrono::milliseconds timeout,
                         OnWriteError on_write_error, std::size_t output_limit);

} // namespace proc::detail
