#include "desktop/control/describe.h"
#include "desktop/control/internal.h"

#include "base/log.h"
#include "base/text.h"
#include "fs/atomic.h"

namespace desktop {
namespace {

constexpr std::string_view CONFIG_FILE = "desktop.json";

void save(DesktopState& state, DesktopConfig const& config) {
    if (!state.environment.app_file) return;
    auto path = state.environment.app_file(CONFIG_FILE);
    if (!path) return;
    // A failed write leaves the file as it was; the settings in memory have changed all the same.
    if (auto written = fs::replace_file(*path, config_text(config), fs::SETTINGS_MODE); !written)
        logging::warn(logging::Target::DESKTOP, "[desktop] {}", written.error());
}

} // namespace

std::vector<std::string> default_blocked() {
    return {"bash",
            "sh",
            "dash",
            "zsh",
            "fish",
            "pwsh",
            "xterm",
            "uxterm",
            "gnome-terminal-server",
            "konsole",
            "xfce4-terminal",
            "lxterminal",
            "mate-terminal",
            "tilix",
            "alacritty",
            "kitty",
            "foot",
            "wezterm-gui",
            "urxvt",
            "dconf-editor",
            "gnome-system-monitor",
            "pkexec",
            "polkit-gnome-authentication-agent-1",
            "polkit-kde-authentication-agent-1",
            "lxpolkit",
            "gcr-prompter",
            "pinentry-gtk-2",
            "pinentry-gnome3",
            "pinentry-qt",
            "i3lock",
            "xscreensaver",
            "light-locker",
            "keepassxc",
            "1password",
            "bitwarden",
            "seahorse"};
}

Result<DesktopConfig> parse_config(std::string_view text) { return json::read_text<DesktopConfig>(text); }

std::string config_text(DesktopConfig const& config) { return json::dump(json::write(config), 2); }

DesktopConfig detail::load_config(Environment const& environment) {
    if (!environment.app_file) return {};
    auto path = environment.app_file(CONFIG_FILE);
    if (!path) return {};
    auto text = fs::read_settings(*path);
    if (!text) return {};
    auto config = parse_config(*text);
    if (config) return *config;
    // Kept aside, never overwritten: the user's list and the extension token may still be wanted.
    if (auto aside = fs::keep_aside(*path); !aside) logging::warn(logging::Target::DESKTOP, "[desktop] {}", aside.error());
    return {};
}

DesktopConfig settings(DesktopState& state) {
    std::lock_guard lock(state.settings_mutex);
    return state.settings;
}

std::vector<std::string> normalise_blocked(std::vector<std::string> const& names) {
    std::vector<std::string> out;
    for (auto const& name : names) {
        auto entry = base::lower_case(base::trim(name));
        if (entry.empty()) continue;
        if (!out.empty() && out.back() == entry) continue;
        out.push_back(std::move(entry));
    }
    return out;
}

DesktopStatus apply_patch(DesktopState& state, DesktopPatch const& patch) {
    {
        // Settings first; the bridge's lock and the blocked list's are taken inside, one at a time.
        std::lock_guard lock(state.settings_mutex);
        auto& settings = state.settings;
        if (patch.enabled) {
            settings.enabled = *patch.enabled;
            if (*patch.enabled) settings.paused = false;
        }
        if (patch.paused) settings.paused = *patch.paused;
        if (patch.browser) settings.browser = *patch.browser;
        if (patch.browserToken) {
            settings.browserToken = std::string(base::trim(*patch.browserToken));
            if (state.environment.configure_bridge) state.environment.configure_bridge(settings.browserToken);
        }
        if (patch.blocked) {
            settings.blocked = normalise_blocked(*patch.blocked);
            set_blocked(settings.blocked);
        }
        save(state, settings);
    }
    if (state.environment.emit) state.environment.emit(CHANGED_EVENT, nullptr);
    if (control_refusal(state) && state.environment.release_control) state.environment.release_control();
    return status(state);
}

} // namespace desktop
