#include "desktop/stream/environment.h"
#include "desktop/stream/stream.h"
#include "desktop/stream/texts.h"
#include "x11/x11.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

namespace desktop::stream {

namespace {

// Decimal digits with at most one sign from `signs`, nothing after them; none on overflow.
template <class T>
std::optional<T> read_number(std::string_view text, std::string_view signs) {
    bool negative = false;
    if (!text.empty() && signs.find(text.front()) != std::string_view::npos) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    using U = std::make_unsigned_t<T>;
    U limit = negative ? U(std::numeric_limits<T>::max()) + 1 : U(std::numeric_limits<T>::max());
    U value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        U digit = U(c - '0');
        if (value > (limit - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    if (negative) return value == 0 ? T(0) : T(-T(value - 1) - 1);
    return T(value);
}

// X resource ids have 29 bits; a larger number never names a window (and would be cut onto another).
constexpr std::int64_t MAX_X_ID = 0x1FFFFFFF;

struct Size {
    int width = 0;
    int height = 0;
};

std::optional<Size> root_size(x11::Connection& x) {
    if (x.lost()) return std::nullopt;
    Window root_return = 0;
    int rx = 0, ry = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    if (!XGetGeometry(x.display(), x.root(), &root_return, &rx, &ry, &width, &height, &border, &depth)) return std::nullopt;
    return Size{int(width), int(height)};
}

Result<Area> clip_to_root(win::Rect rect) {
    auto x = x11::Connection::open();
    auto size = x ? root_size(*x) : std::nullopt;
    if (!size) return fail(text::GRAB_FAILED);
    std::int64_t left = std::max<std::int64_t>(rect.left, 0);
    std::int64_t top = std::max<std::int64_t>(rect.top, 0);
    std::int64_t width = std::min<std::int64_t>(rect.right, size->width) - left;
    std::int64_t height = std::min<std::int64_t>(rect.bottom, size->height) - top;
    if (width < 2 || height < 2) return fail(text::OFF_SCREEN);
    return Area{std::int32_t(left), std::int32_t(top), std::int32_t(width), std::int32_t(height)};
}

} // namespace

Target parse_target(std::optional<std::string_view> text) {
    if (!text || text->empty()) return WholeScreen{};
    std::string_view rest = text->substr(1);
    if (text->front() == 'd') {
        if (auto n = read_number<std::uint64_t>(rest, "+")) return DisplayTarget{*n};
    } else if (text->front() == 'w') {
        if (auto n = read_number<std::int64_t>(rest, "+-")) return WindowTarget{*n};
    }
    return InvalidTarget{};
}

Result<Area> resolve_target(std::optional<std::string_view> text) {
    auto& env = environment();
    if (!env.input_desktop_interactive()) return fail(text::LOCKED);
    Target target = parse_target(text);
    if (std::holds_alternative<WholeScreen>(target)) {
        return clip_to_root(win::Rect{0, 0, std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max()});
    }
    if (auto* display = std::get_if<DisplayTarget>(&target)) {
        for (auto const& monitor : list_monitors()) {
            if (monitor.index == display->index) return monitor.rect;
        }
        return fail(text::DISPLAY_GONE);
    }
    if (auto* window = std::get_if<WindowTarget>(&target)) {
        if (window->id <= 0 || window->id > MAX_X_ID) return fail(text::WINDOW_GONE);
        auto id = win::WindowId(window->id);
        if (!win::is_window(id)) return fail(text::WINDOW_GONE);
        auto info = win::window_info(id, win::foreground_window());
        if (!info) return fail(text::WINDOW_GONE);
        if (auto refusal = env.check_blocked(*info)) return fail(*refusal);
        if (info->minimized) return fail(text::MINIMIZED);
        return clip_to_root(info->rect);
    }
    return fail(text::INVALID_TARGET);
}

std::vector<DisplayEntry> display_entries(std::vector<Monitor> const& monitors) {
    std::vector<DisplayEntry> entries;
    entries.reserve(monitors.size());
    for (auto const& monitor : monitors) {
        entries.push_back({fmt::format("d{}", monitor.index), fmt::format("Pantalla {}", std::uint64_t(monitor.index) + 1),
                           monitor.primary});
    }
    return entries;
}

nlohmann::ordered_json displays() {
    auto list = nlohmann::ordered_json::array();
    for (auto const& entry : display_entries(list_monitors())) {
        nlohmann::ordered_json item;
        item["id"] = entry.id;
        item["name"] = entry.name;
        item["primary"] = entry.primary;
        list.push_back(std::move(item));
    }
    return list;
}

} // namespace desktop::stream
