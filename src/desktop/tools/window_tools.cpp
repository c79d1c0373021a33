// The tools that act on a whole window: keys, bringing it to the front, asking it to close.

#include "desktop/tools/tools.h"

#include "base/text.h"
#include "desktop/desktop.h"
#include "desktop/tools/texts.h"
#include "desktop/uia/uia.h"

#include <fmt/format.h>

namespace desktop::tools {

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

} // namespace desktop::tools
