#include "desktop/control/internal.h"

#include "base/text.h"
#include "desktop/win/win.h"

#include <fmt/core.h>

#include <unistd.h>

namespace desktop {
namespace {

std::mutex g_blocked_mutex;
std::vector<std::string> g_blocked;

// The basename of our own executable, lower-cased; "" when it can't be read.
std::string const& own_name() {
    static std::string const name = [] {
        std::string buffer(4096, '\0');
        auto length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length <= 0) return std::string();
        buffer.resize(static_cast<std::size_t>(length));
        auto slash = buffer.rfind('/');
        return base::lower_case(slash == std::string::npos ? buffer : buffer.substr(slash + 1));
    }();
    return name;
}

} // namespace

void set_blocked(std::vector<std::string> const& names) {
    std::vector<std::string> list;
    for (auto const& name : names) {
        auto entry = base::lower_case(base::trim(name));
        if (!entry.empty()) list.push_back(std::move(entry));
    }
    std::lock_guard lock(g_blocked_mutex);
    g_blocked = std::move(list);
}

std::optional<std::string> check_blocked(win::WindowInfo const& window) {
    auto name = base::lower_case(window.process);
    if (window.pid != 0 && window.pid == static_cast<std::uint32_t>(::getpid())) return std::string(detail::OWN_WINDOW);
    if (!name.empty() && name == own_name()) return std::string(detail::OWN_WINDOW);
    bool blocked = false;
    {
        std::lock_guard lock(g_blocked_mutex);
        for (auto const& entry : g_blocked)
            if (entry == name) blocked = true;
    }
    if (blocked) return fmt::format(fmt::runtime(detail::BLOCKED_WINDOW), window.title, window.process);
    return std::nullopt;
}

std::optional<std::string> control_refusal(DesktopState& state) {
    auto current = settings(state);
    if (!current.enabled) return std::string(detail::OFF_REFUSAL);
    if (current.paused) return std::string(detail::PAUSED_REFUSAL);
    return std::nullopt;
}

} // namespace desktop
