#include "desktop/stream/environment.h"

namespace desktop::stream {

namespace {

Environment defaults() {
    Environment env;
    // Stand-ins until desktop control's lock check and blocked list are linked in.
    env.input_desktop_interactive = [] { return true; };
    env.check_blocked = [](win::WindowInfo const&) -> std::optional<std::string> { return std::nullopt; };
    return env;
}

} // namespace

Environment& environment() {
    static Environment env = defaults();
    return env;
}

void reset_environment() { environment() = defaults(); }

} // namespace desktop::stream
