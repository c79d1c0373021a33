#pragma once

#include "proc/proc.h"

namespace proc::detail {

// Drives a started child to its end as capture() describes, standard output read into a buffer made
// for `expected_output` bytes at once when that is known (ProcRequest). Fails only when poll fails, with
// the system's text; the child is killed and reaped first.
Result<Captured> collect(Process& child, std::optional<std::string> const& input, std::chrono::milliseconds timeout,
                         OnWriteError on_write_error, std::size_t output_limit, std::size_t expected_output = 0);

} // namespace proc::detail
