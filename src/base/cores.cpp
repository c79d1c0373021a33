#include "base/cores.h"

#include <sched.h>

#include <thread>

namespace base {

unsigned usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        if (int count = CPU_COUNT(&set); count > 0) return static_cast<unsigned>(count);
    unsigned all = std::thread::hardware_concurrency();
    return all ? all : 1;
}

} // namespace base
