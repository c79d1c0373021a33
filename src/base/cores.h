#pragma once

namespace base {

// How many processors this process may run on: its affinity mask (taskset, a container's cpuset), which
// std::thread::hardware_concurrency ignores. At least 1.
unsigned usable_cores();

} // namespace base
