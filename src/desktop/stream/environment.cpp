#include "desktop/stream/environment.h"

#include "desktop/desktop.h"
#include "machine/machine.h"

#include <chrono>
#include <mutex>

namespace desktop::stream {

namespace {

// The lock check asks logind, the screen saver and a keyboard grab; a capture step at 60 fps and every
// input event would ask it far more often than the screen can lock, so its answer is kept briefly.
bool interactive_now() {
    using Clock = std::chrono::steady_clock;
    static std::mutex mutex;
    static Clock::time_point asked;
    static bool answer = true;
    static bool known = false;
    std::lock_guard lock(mutex);
    auto now = Clock::now();
    if (!known || now - asked > std::chrono::milliseconds(300)) {
        answer = machine::input_desktop_interactive();
        asked = now;
        known = true;
    }
    return answer;
}

Environment defaults() {
    Environment env;
    env.input_desktop_interactive = interactive_now;
    env.check_blocked = [](win::WindowInfo const& window) { return desktop::check_blocked(window); };
    return env;
}

} // namespace

Environment& environment() {
    static Environment env = defaults();
    return env;
}

void reset_environment() { environment() = defaults(); }

} // namespace desktop::stream
