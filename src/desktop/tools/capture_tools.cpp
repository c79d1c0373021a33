// The screenshot tool, clicks by picture coordinates, and the phone's still picture and window list.

#include "desktop/tools/tools.h"

#include "base/base64.h"
#include "desktop/desktop.h"
#include "desktop/tools/texts.h"
#include "machine/machine.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <unordered_map>

namespace desktop::tools {
namespace {

// Process-wide, created on first use; locked only to insert or to read one entry.
struct Screenshots {
    std::mutex mutex;
    std::unordered_map<win::WindowId, ScreenshotEntry> entries;
};

Screenshots& screenshots() {
    static auto* table = new Screenshots;
    return *table;
}

// A number as the agent wrote it: a whole number without a fraction.
std::string number_text(nlohmann::json const& value) {
    if (value.is_number_integer()) return value.dump();
    double number = value.get<double>();
    if (std::isfinite(number) && number == std::trunc(number) && std::fabs(number) < 1e15) {
        return fmt::format("{}", static_cast<std::int64_t>(number));
    }
    return fmt::format("{}", number);
}

nlohmann::json const* number_member(nlohmann::json const& arguments, char const* key) {
    if (!arguments.is_object()) return nullptr;
    auto found = arguments.find(key);
    if (found == arguments.end() || !found->is_number()) return nullptr;
    return &*found;
}

} // namespace

void remember_screenshot(win::WindowId key, ScreenshotEntry entry) {
    auto& table = screenshots();
    std::lock_guard lock(table.mutex);
    table.entries[key] = entry;
}

std::optional<ScreenshotEntry> last_screenshot(win::WindowId key) {
    auto& table = screenshots();
    std::lock_guard lock(table.mutex);
    auto found = table.entries.find(key);
    if (found == table.entries.end()) return std::nullopt;
    return found->second;
}

std::int64_t to_screen(double value, double scale, std::int32_t origin) {
    double point = std::round(value / scale); // halves away from zero
    constexpr auto low = std::numeric_limits<std::int32_t>::min();
    constexpr auto high = std::numeric_limits<std::int32_t>::max();
    std::int64_t whole = std::isnan(point) ? 0 : point <= low ? low : point >= high ? high : static_cast<std::int64_t>(point);
    return whole + origin;
}

Result<Outcome> screenshot(nlohmann::json const& arguments) {
    if (auto refusal = require_input(text::STEP_CAPTURE)) return fail(*refusal);
    auto query = string_arg(arguments, "window");
    std::string label;
    win::WindowId key = 0;
    Result<win::Capture> capture = fail("");
    if (query.empty()) {
        label = text::WHOLE_SCREEN;
        capture = win::capture_screen();
    } else {
        auto window = find_window(query);
        if (!window) return fail(window.error());
        if (auto refusal = check_blocked(*window)) return fail(*refusal);
        label = fmt::format("«{}»", window->title);
        key = window->hwnd;
        capture = win::capture_window(window->hwnd);
    }
    if (!capture) return fail(capture.error());
    auto encoded = win::encode_capture(*capture, 1280, 75);
    if (!encoded) return fail(encoded.error());
    remember_screenshot(key, {capture->x, capture->y, encoded->scale});
    std::string_view bytes(reinterpret_cast<char const*>(encoded->jpeg.data()), encoded->jpeg.size());
    nlohmann::json content = nlohmann::json::array();
    content.push_back({{"type", "image"}, {"data", base::base64(bytes)}, {"mimeType", "image/jpeg"}});
    content.push_back({{"type", "text"},
                       {"text", fmt::format(fmt::runtime(text::CAPTURED), label, encoded->width, encoded->height,
                                            key == 0 ? text::NOT_FOR_CLICK_XY : "")}});
    return Outcome{{{"content", std::move(content)}, {"isError", false}}, fmt::format("capturó {}", label)};
}

Result<Outcome> click_xy(nlohmann::json const& arguments) {
    if (auto refusal = require_input(text::STEP_CLICK_XY)) return fail(*refusal);
    auto window = find_window(string_arg(arguments, "window"));
    if (!window) return fail(window.error());
    if (auto refusal = check_blocked(*window)) return fail(*refusal);
    auto entry = last_screenshot(window->hwnd);
    if (!entry) return fail(text::SCREENSHOT_FIRST);
    auto const* x = number_member(arguments, "x");
    auto const* y = number_member(arguments, "y");
    if (!x || !y) return fail(text::NO_XY);
    std::int64_t sx = to_screen(x->get<double>(), entry->scale, entry->x);
    std::int64_t sy = to_screen(y->get<double>(), entry->scale, entry->y);
    auto rect = win::window_rect(window->hwnd);
    if (sx < rect.left || sx >= rect.right || sy < rect.top || sy >= rect.bottom) {
        return fail(fmt::format(fmt::runtime(text::OUTSIDE_WINDOW), number_text(*x), number_text(*y)));
    }
    auto before = window_handles();
    if (auto focused = win::focus_window(window->hwnd); !focused) return fail(focused.error());
    if (auto clicked = win::click_at(std::int32_t(sx), std::int32_t(sy), button_arg(arguments), clicks_arg(arguments));
        !clicked) {
        return fail(clicked.error());
    }
    auto label = element_label(arguments, fmt::format("({}, {})", number_text(*x), number_text(*y)));
    return Outcome{after_action(window->hwnd, window->pid, before, fmt::format(fmt::runtime(text::CLICKED_AT_POINT), label)),
                   fmt::format("clic en {} · {}", label, window->title)};
}

Result<win::EncodedCapture> screen_window(std::optional<std::string> const& window, std::uint32_t longest) {
    if (!machine::input_desktop_interactive()) return fail(text::SCREEN_LOCKED);
    Result<win::Capture> capture = fail("");
    if (window && !window->empty()) {
        auto found = find_window(*window);
        if (!found) return fail(found.error());
        capture = win::capture_window(found->hwnd);
    } else {
        capture = win::capture_screen();
    }
    if (!capture) return fail(capture.error());
    return win::encode_capture(*capture, std::clamp<std::uint32_t>(longest, 320, 2560), 70);
}

nlohmann::json window_entry(win::WindowInfo const& window) {
    // An object tree: its keys come out in byte order.
    return {{"blocked", check_blocked(window).has_value()}, {"foreground", window.foreground},
            {"id", fmt::format("w{}", window.hwnd)},        {"minimized", window.minimized},
            {"process", window.process},                     {"title", window.title}};
}

nlohmann::json windows_json() {
    auto list = nlohmann::json::array();
    for (auto const& window : win::list_windows()) list.push_back(window_entry(window));
    return list;
}

} // namespace desktop::tools
