// The tools that act on an element of a snapshot: accessibility first, synthetic input only where
// accessibility cannot do the job (and never while the session is locked).

#include "desktop/tools/tools.h"

#include "base/text.h"
#include "desktop/desktop.h"
#include "desktop/tools/texts.h"
#include "desktop/uia/uia.h"

#include <fmt/format.h>

#include <thread>

namespace desktop::tools {
namespace {

// What every element tool does first: the reference's window, checked against the blocked list.
struct Target {
    std::string ref;
    win::WindowInfo window;
};

Result<Target> target_of(nlohmann::json const& arguments) {
    Target target{string_arg(arguments, "ref"), {}};
    auto window = window_of_ref(target.ref);
    if (!window) return fail(window.error());
    if (auto refusal = check_blocked(*window)) return fail(*refusal);
    target.window = std::move(*window);
    return target;
}

Result<std::string> label_of(Target const& target, nlohmann::json const& arguments) {
    auto described = uia::reader().describe_ref(target.ref);
    if (!described) return fail(described.error());
    return element_label(arguments, *described);
}

Outcome reported(Target const& target, std::vector<win::WindowId> const& before, std::string message, std::string summary,
                 Busy busy = Busy::no) {
    return {after_action(target.window.hwnd, target.window.pid, before, std::move(message), std::chrono::milliseconds(450), busy),
            std::move(summary)};
}

} // namespace

std::string element_label(nlohmann::json const& arguments, std::string_view fallback) {
    auto given = string_arg(arguments, "element");
    return given.empty() ? std::string(fallback) : given;
}

int button_arg(nlohmann::json const& arguments) {
    auto button = string_arg(arguments, "button");
    if (button == "right") return 1;
    if (button == "middle") return 2;
    return 0;
}

win::Clicks clicks_arg(nlohmann::json const& arguments) {
    return bool_arg(arguments, "double") ? win::Clicks::twice : win::Clicks::once;
}

std::string normalize_newlines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool same_text(std::string_view a, std::string_view b) { return normalize_newlines(a) == normalize_newlines(b); }

Status type_by_keyboard(win::WindowId window, std::string const& ref, std::string const& text) {
    if (auto focused = win::focus_window(window); !focused) return focused;
    if (auto focused = uia::reader().focus_ref(ref); !focused) return focused;
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    if (auto selected = win::send_keys("ctrl+a"); !selected) return selected;
    return text.empty() ? win::send_keys("delete") : win::type_text(text);
}

Result<Outcome> click(nlohmann::json const& arguments) {
    auto target = target_of(arguments);
    if (!target) return fail(target.error());
    auto label = label_of(*target, arguments);
    if (!label) return fail(label.error());
    auto before = window_handles();
    int button = button_arg(arguments);
    auto clicks = clicks_arg(arguments);
    auto summary = fmt::format("clic en {} · {}", *label, target->window.title);
    auto& reader = uia::reader();
    if (button == 0 && clicks == win::Clicks::once) {
        auto acted = reader.act(target->ref);
        if (!acted) return fail(acted.error());
        if (*acted) {
            auto message = fmt::format(fmt::runtime(text::DONE_BY_ACCESSIBILITY), (*acted)->method, *label,
                                       (*acted)->pending ? text::STILL_BUSY : "");
            return reported(*target, before, std::move(message), std::move(summary), (*acted)->pending ? Busy::yes : Busy::no);
        }
    }
    if (auto refusal = require_input(text::STEP_MOUSE_CLICK)) return fail(*refusal);
    if (auto shown = reader.scroll_into_view(target->ref); !shown) return fail(shown.error());
    if (auto focused = win::focus_window(target->window.hwnd); !focused) return fail(focused.error());
    auto point = reader.ref_point(target->ref);
    if (!point) return fail(point.error());
    if (!win::on_screen(point->x, point->y)) return fail(text::OFF_SCREEN);
    if (auto clicked = win::click_at(point->x, point->y, button, clicks); !clicked) return fail(clicked.error());
    return reported(*target, before, fmt::format(fmt::runtime(text::CLICKED_WITH_MOUSE), *label, point->x, point->y),
                    std::move(summary));
}

Result<Outcome> type(nlohmann::json const& arguments) {
    auto target = target_of(arguments);
    if (!target) return fail(target.error());
    auto label = label_of(*target, arguments);
    if (!label) return fail(label.error());
    auto before = window_handles();
    std::string wanted = text_arg(arguments, "text");
    auto& reader = uia::reader();
    // AT-SPI's editable text takes "\n" line breaks.
    auto written = reader.set_value(target->ref, normalize_newlines(wanted));
    if (!written) return fail(written.error());
    std::optional<std::string_view> keyboard_step;
    // Still busy with the change (a dialog opened from it, typically): reading the value back would only wait.
    bool busy = *written == false;
    if (!*written) {
        keyboard_step = text::STEP_TYPE_NO_VALUE;
    } else if (!busy) {
        auto now = reader.read_value(target->ref);
        if (now && !wanted.empty() && !same_text(*now, wanted)) keyboard_step = text::STEP_TYPE_NOT_TAKEN;
    }
    std::string message;
    if (keyboard_step) {
        if (auto refusal = require_input(*keyboard_step)) return fail(*refusal);
        if (auto typed = type_by_keyboard(target->window.hwnd, target->ref, wanted); !typed) return fail(typed.error());
        message = fmt::format(fmt::runtime(text::WROTE_BY_KEYBOARD), *label);
    } else {
        message = fmt::format(fmt::runtime(text::WROTE_BY_ACCESSIBILITY), *label, busy ? text::STILL_BUSY : "");
    }
    if (bool_arg(arguments, "submit")) {
        if (auto refusal = require_input(text::STEP_ENTER)) return fail(*refusal);
        (void)reader.focus_ref(target->ref);
        if (auto pressed = win::send_keys("enter"); !pressed) return fail(pressed.error());
        message += text::PRESSED_ENTER;
    }
    return reported(*target, before, std::move(message), fmt::format("escribió en {} · {}", *label, target->window.title),
                    busy ? Busy::yes : Busy::no);
}

Result<Outcome> select(nlohmann::json const& arguments) {
    auto target = target_of(arguments);
    if (!target) return fail(target.error());
    auto before = window_handles();
    auto option = string_arg(arguments, "option");
    auto picked = uia::reader().pick_option(target->ref, option);
    if (!picked) return fail(picked.error());
    return reported(*target, before, fmt::format(fmt::runtime(text::CHOSE), *picked),
                    fmt::format("eligió «{}» · {}", option, target->window.title));
}

Result<Outcome> scroll(nlohmann::json const& arguments) {
    bool up = string_arg(arguments, "direction") == "up";
    bool page = bool_arg(arguments, "page");
    auto target = target_of(arguments);
    if (!target) return fail(target.error());
    auto& reader = uia::reader();
    auto scrolled = reader.scroll(target->ref, {.down = !up, .page = page});
    if (!scrolled) return fail(scrolled.error());
    if (!*scrolled) {
        if (auto refusal = require_input(text::STEP_WHEEL)) return fail(*refusal);
        auto point = reader.ref_point(target->ref);
        if (!point) return fail(point.error());
        if (auto focused = win::focus_window(target->window.hwnd); !focused) return fail(focused.error());
        int notches = page ? 5 : 2;
        if (auto turned = win::wheel(point->x, point->y, up ? notches : -notches); !turned) return fail(turned.error());
    }
    return Outcome{text_result(fmt::format(fmt::runtime(text::SCROLLED), up ? "arriba" : "abajo")),
                   fmt::format("scroll · {}", target->window.title)};
}

} // namespace desktop::tools
