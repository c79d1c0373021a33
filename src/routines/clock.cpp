#include "routines/routines.h"

#include <thread>

namespace routines {

Clock system_clock() {
    return Clock{
        [] {
            auto now = std::chrono::system_clock::now().time_since_epoch();
            return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
        },
        [] {
            auto now = std::chrono::steady_clock::now().time_since_epoch();
            return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
        },
        [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); },
    };
}

} // namespace routines
