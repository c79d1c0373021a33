#include "machine/machine.h"

#include "fs/fs.h"
#include "machine/logind.h"
#include "machine/session.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <mutex>
#include <vector>

namespace machine {
namespace {

std::mutex g_sources_mutex;
Sources g_sources;

// The grab probe disturbs the focus for a moment: it runs at most every 500 ms.
constexpr std::chrono::milliseconds PROBE_CACHE{500};
std::mutex g_probe_mutex;
std::chrono::steady_clock::time_point g_probe_at;
std::optional<detail::SessionProbe> g_probe;

std::mutex g_awake_mutex;
int g_inhibitor = -1;

detail::SessionProbe session_probe() {
    std::lock_guard lock(g_probe_mutex);
    auto now = std::chrono::steady_clock::now();
    if (!g_probe || now - g_probe_at >= PROBE_CACHE) {
        g_probe = detail::probe_session();
        g_probe_at = now;
    }
    return *g_probe;
}

// A sysfs attribute: one short line (the kernel gives at most a page).
std::optional<std::string> read_line(std::string const& path) {
    auto bytes = fs::read_limited(path, 4096, nullptr);
    if (!bytes) return std::nullopt;
    std::string text = std::move(*bytes);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

struct Power {
    bool has_battery = false;
    std::optional<std::uint8_t> battery;
    bool on_battery = false;
};

Power read_power(std::string const& root) {
    Power power;
    std::vector<std::string> names;
    if (DIR* folder = ::opendir(root.c_str())) {
        while (auto* entry = ::readdir(folder)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(folder);
    }
    bool mains_seen = false, mains_online = false, discharging = false;
    for (auto const& name : names) {
        auto base = root + "/" + name + "/";
        auto type = read_line(base + "type");
        if (!type) continue;
        if (*type == "Mains" || *type == "USB") {
            mains_seen = true;
            if (read_line(base + "online").value_or("0") == "1") mains_online = true;
            continue;
        }
        if (*type != "Battery") continue;
        // A mouse's or a headset's battery says nothing about the PC's power.
        if (read_line(base + "scope").value_or("") == "Device") continue;
        if (read_line(base + "present").value_or("1") == "0") continue;
        if (power.has_battery) continue;
        power.has_battery = true;
        if (auto capacity = read_line(base + "capacity")) {
            // A capacity that is not a whole number leaves the battery's level unknown.
            int value = -1;
            auto [end, error] = std::from_chars(capacity->data(), capacity->data() + capacity->size(), value);
            if (error == std::errc{} && end == capacity->data() + capacity->size() && value >= 0 && value <= 100)
                power.battery = static_cast<std::uint8_t>(value);
        }
        discharging = read_line(base + "status").value_or("") == "Discharging";
    }
    power.on_battery = mains_seen ? !mains_online : (power.has_battery && discharging);
    return power;
}

bool sleeps(std::string const& action) {
    for (char const* word : {"suspend", "hibernate", "hybrid-sleep", "suspend-then-hibernate", "poweroff", "halt"})
        if (action == word) return true;
    return false;
}

} // namespace

void set_sources(Sources sources) {
    std::lock_guard lock(g_sources_mutex);
    g_sources = std::move(sources);
}

Sources sources() {
    std::lock_guard lock(g_sources_mutex);
    return g_sources;
}

bool input_desktop_interactive() {
    auto from = sources();
    auto probe = session_probe();
    if (!probe.display || probe.grabbed || probe.screensaver.value_or(false)) return false;
    if (detail::logind_locked(from).value_or(false)) return false;
    if (detail::screensaver_locked(from).value_or(false)) return false;
    return true;
}

MachineStatus status() {
    auto from = sources();
    MachineStatus status;
    auto power = read_power(from.sysfs_power);
    status.hasBattery = power.has_battery;
    status.battery = power.battery;
    status.onBattery = power.on_battery;
    status.interactive = input_desktop_interactive();
    if (auto locked = detail::logind_locked(from)) {
        status.locked = *locked;
    } else {
        auto saver = detail::screensaver_locked(from);
        auto probe = session_probe();
        if (saver || probe.screensaver)
            status.locked = saver.value_or(false) || probe.screensaver.value_or(false);
        else
            status.locked = !status.interactive;
    }
    {
        std::lock_guard lock(g_awake_mutex);
        status.keepAwake = g_inhibitor >= 0;
    }
    if (status.hasBattery) {
        auto action = detail::lid_action(from, status.onBattery);
        status.lidSleeps = action && sleeps(*action);
    }
    return status;
}

void keep_awake(bool on) {
    std::lock_guard lock(g_awake_mutex);
    if (on && g_inhibitor < 0) {
        g_inhibitor = detail::inhibit_idle(sources());
    } else if (!on && g_inhibitor >= 0) {
        ::close(g_inhibitor);
        g_inhibitor = -1;
    }
}

} // namespace machine
