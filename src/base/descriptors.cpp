#include "base/descriptors.h"

#include <sys/resource.h>

#include <algorithm>
#include <climits>

namespace base {
namespace {

long as_long(rlim_t value) { return value == RLIM_INFINITY || value > LONG_MAX ? LONG_MAX : static_cast<long>(value); }

} // namespace

long raise_descriptor_limit(long ceiling) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    long const wanted = std::min(as_long(limit.rlim_max), ceiling);
    if (wanted > as_long(limit.rlim_cur)) {
        rlimit raised = limit;
        raised.rlim_cur = static_cast<rlim_t>(wanted);
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) return wanted;
    }
    return as_long(limit.rlim_cur);
}

long descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return LONG_MAX;
    return as_long(limit.rlim_cur);
}

} // namespace base
