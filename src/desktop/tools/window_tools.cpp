// The tools that act on a whole window: keys, bringing it to the front, asking it to close, opening an app.

#include "desktop/tools/tools.h"

#include "base/text.h"
#include "desktop/desktop.h"
#include "desktop/tools/texts.h"
#include "desktop/uia/uia.h"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

namespace desktop::tools {
namespace {

// Consoles, shells and system tools: commands go through the agent's bash tool, where the user sees them.
constexpr std::string_view REFUSED_APPS[] = {
    "sh", "bash", "dash", "zsh", "fish", "pwsh", "x-terminal-emulator", "xterm", "gnome-terminal", "konsole",
    "xfce4-terminal", "sudo", "su", "pkexec", "dconf-editor", "gnome-system-monitor", "gnome-control-center"};

} // namespace

bool names_super_key(std::string_view keys) {
    // Split as send_keys splits: combinations at (any Unicode) white space, keys at "+".
    auto super = win::key_code("super");
    std::string collapsed = base::collapse_white_space(keys);
    std::string_view rest = collapsed;
    while (!rest.empty()) {
        auto space = rest.find(' ');
        for (auto const& part : win::split_keys(rest.substr(0, space))) {
            if (win::key_code(part) == super) return true;
        }
        rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
    }
    return false;
}

Result<Outcome> press_key(nlohmann::json const& arguments) {
    auto keys = string_arg(arguments, "keys");
    if (auto refusal = require_input(text::STEP_KEYS)) return fail(*refusal);
    auto query = string_arg(arguments, "window");
    win::WindowInfo window;
    if (!query.empty()) {
        auto found = find_window(query);
        if (!found) return fail(found.error());
        window = std::move(*found);
    } else {
        auto front = win::foreground_info();
        if (!front) return fail(text::NO_FRONT_WINDOW);
        window = std::move(*front);
    }
    if (auto refusal = check_blocked(window)) return fail(*refusal);
    // Every name the key table gives the Super key, not only "win": "super+r" or a lone "meta" would
    // otherwise open the system's own launcher.
    if (names_super_key(keys)) return fail(text::NO_SUPER_KEY);
    auto before = window_handles();
    if (win::foreground_window() != window.hwnd) {
        if (auto focused = win::focus_window(window.hwnd); !focused) return fail(focused.error());
    }
    if (auto sent = win::send_keys(keys); !sent) return fail(sent.error());
    return Outcome{after_action(window.hwnd, window.pid, before, fmt::format(fmt::runtime(text::PRESSED_KEYS), keys, window.title)),
                   fmt::format("teclas {} · {}", keys, window.title)};
}

Result<Outcome> focus_window(nlohmann::json const& arguments) {
    if (auto refusal = require_input(text::STEP_FOCUS)) return fail(*refusal);
    auto window = find_window(string_arg(arguments, "window"));
    if (!window) return fail(window.error());
    if (auto refusal = check_blocked(*window)) return fail(*refusal);
    auto before = window_handles();
    if (auto focused = win::focus_window(window->hwnd); !focused) return fail(focused.error());
    return Outcome{after_action(window->hwnd, window->pid, before, fmt::format(fmt::runtime(text::IN_FRONT), window->title)),
                   fmt::format("trajo al frente «{}»", window->title)};
}

Result<Outcome> close_window(nlohmann::json const& arguments) {
    auto window = find_window(string_arg(arguments, "window"));
    if (!window) return fail(window.error());
    if (auto refusal = check_blocked(*window)) return fail(*refusal);
    auto before = window_handles();
    // The reader's close is the window manager's close request; when it could not be sent, the request
    // goes to the client itself. Neither destroys the window: the application may ask to save.
    auto closed = uia::reader().close_window(window->hwnd);
    if (!closed || !*closed) {
        auto again = win::close_window(window->hwnd);
        if (!again || !*again) return fail(text::CLOSE_REFUSED);
    }
    return Outcome{after_action(window->hwnd, window->pid, before, fmt::format(fmt::runtime(text::ASKED_TO_CLOSE), window->title)),
                   fmt::format("cerró «{}»", window->title)};
}

bool refused_app(std::string_view app) {
    for (auto const& name : win::program_names(app)) {
        auto lower = base::lower_case(name);
        if (std::find(std::begin(REFUSED_APPS), std::end(REFUSED_APPS), lower) != std::end(REFUSED_APPS)) return true;
    }
    return false;
}

std::string not_read_yet(std::string_view failure) { return fmt::format(fmt::runtime(text::NOT_READ_YET), failure); }

Result<Outcome> launch(nlohmann::json const& arguments, LaunchWait const& wait) {
    auto app = string_arg(arguments, "app");
    if (app.empty()) return fail(text::NOTHING_TO_OPEN);
    if (refused_app(app)) return fail(text::NO_CONSOLES);
    auto before = window_handles();
    if (auto opened = win::shell_open(app, string_arg(arguments, "args")); !opened) return fail(opened.error());
    auto summary = fmt::format("abrió «{}»", app);
    std::optional<win::WindowInfo> chosen;
    for (int round = 0; round < wait.rounds && !chosen; ++round) {
        std::this_thread::sleep_for(wait.round);
        auto fresh = new_windows(before);
        if (fresh.empty()) continue;
        auto front = std::find_if(fresh.begin(), fresh.end(), [](auto const& window) { return window.foreground; });
        chosen = front != fresh.end() ? *front : fresh.back();
    }
    if (!chosen) {
        return Outcome{text_result(fmt::format(fmt::runtime(text::NO_NEW_WINDOW), app, window_list_text(win::list_windows()))),
                       summary};
    }
    if (auto refusal = check_blocked(*chosen)) {
        return Outcome{text_result(fmt::format(fmt::runtime(text::OPENED_BLOCKED), window_line(*chosen), *refusal)), summary};
    }
    std::this_thread::sleep_for(wait.settle);
    auto snapshot = window_snapshot(*chosen, std::nullopt, 220);
    return Outcome{text_result(fmt::format(fmt::runtime(text::OPENED), window_line(*chosen),
                                           snapshot ? *snapshot : not_read_yet(snapshot.error()))),
                   summary};
}

} // namespace desktop::tools
