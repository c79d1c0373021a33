#include "desktop/tools/tools.h"

#include "base/text.h"
#include "desktop/desktop.h"
#include "desktop/tools/texts.h"
#include "desktop/uia/texts.h"
#include "desktop/uia/uia.h"
#include "machine/machine.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <thread>

namespace desktop::tools {
namespace {

std::string quotes_swapped(std::string_view title) {
    std::string out(title);
    for (char& c : out)
        if (c == '"') c = '\'';
    return out;
}

// "w" + an optional sign and decimal digits that fit a signed 64-bit number.
std::optional<std::int64_t> window_id(std::string_view query) {
    if (!query.starts_with('w')) return std::nullopt;
    auto digits = query.substr(1);
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    std::string text = (negative ? "-" : "") + std::string(digits);
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

} // namespace

bool matches_query(win::WindowInfo const& window, std::string_view lower_query) {
    if (base::lower_case(window.title).find(lower_query) != std::string::npos) return true;
    auto name = base::lower_case(window.process);
    if (name == lower_query) return true;
    while (name.ends_with(".exe")) {
        name.resize(name.size() - 4);
        if (name == lower_query) return true;
    }
    return false;
}

Result<win::WindowInfo> find_window(std::string_view query) {
    if (base::trim(query).empty()) return fail(text::NO_WINDOW);
    return find_window(query, win::list_windows());
}

Result<win::WindowInfo> find_window(std::string_view query, std::vector<win::WindowInfo> const& windows) {
    auto trimmed = base::trim(query);
    if (trimmed.empty()) return fail(text::NO_WINDOW);
    if (auto id = window_id(trimmed)) {
        if (*id > 0) {
            auto handle = static_cast<win::WindowId>(*id);
            if (win::is_window(handle)) {
                if (auto info = win::window_info(handle, win::foreground_window())) return *info;
            }
        }
        for (auto const& window : windows)
            if (static_cast<std::int64_t>(window.hwnd) == *id) return window;
        return fail(fmt::format(fmt::runtime(text::WINDOW_GONE), trimmed));
    }
    auto lower = base::lower_case(trimmed);
    std::vector<win::WindowInfo const*> candidates;
    for (auto const& window : windows)
        if (matches_query(window, lower)) candidates.push_back(&window);
    if (candidates.empty()) return fail(fmt::format(fmt::runtime(text::NO_MATCH), trimmed, window_list_text(windows)));
    for (auto const* candidate : candidates)
        if (candidate->foreground) return *candidate;
    return *candidates.front();
}

Result<win::WindowInfo> window_of_ref(std::string_view ref) {
    auto window = uia::reader().ref_window(std::string(ref));
    if (!window) return fail(window.error());
    auto foreground = win::foreground_window();
    if (win::is_window(*window)) {
        if (auto info = win::window_info(*window, foreground)) return *info;
    }
    auto root = win::root_of(*window);
    if (root == 0) root = *window;
    if (win::is_window(root)) {
        if (auto info = win::window_info(root, foreground)) return *info;
    }
    return fail(text::REF_WINDOW_GONE);
}

std::vector<win::WindowId> window_handles() {
    std::vector<win::WindowId> handles;
    for (auto const& window : win::list_windows()) handles.push_back(window.hwnd);
    return handles;
}

std::vector<win::WindowInfo> new_windows(std::vector<win::WindowId> const& before) {
    std::vector<win::WindowInfo> fresh;
    for (auto& window : win::list_windows()) {
        if (std::find(before.begin(), before.end(), window.hwnd) == before.end()) fresh.push_back(std::move(window));
    }
    return fresh;
}

nlohmann::json after_action(win::WindowId target, std::uint32_t target_pid, std::vector<win::WindowId> const& before,
                            std::string message, std::chrono::milliseconds settle, Busy busy) {
    auto wait = busy == Busy::yes ? uia::Wait::brief : uia::Wait::full;
    std::this_thread::sleep_for(settle);
    auto fresh = new_windows(before);
    std::string report = std::move(message);
    for (auto const& window : fresh) report += fmt::format(fmt::runtime(text::NEW_WINDOW), window_line(window));
    std::optional<win::WindowInfo> shown;
    for (auto const& window : fresh) {
        if (window.foreground) {
            shown = window;
            break;
        }
    }
    if (!shown && win::is_window(target)) shown = win::window_info(target, win::foreground_window());
    if (!shown) {
        report += text::WINDOW_CLOSED;
    } else if (check_blocked(*shown)) {
        report += fmt::format(fmt::runtime(text::FRONT_BLOCKED), shown->title);
    } else if (auto snapshot = window_snapshot(*shown, std::nullopt, 220, wait)) {
        report += "\n\n" + *snapshot;
    } else {
        report += fmt::format(fmt::runtime(text::UNREADABLE_AFTER), snapshot.error());
    }
    for (auto const& window : fresh) {
        if (window.pid != target_pid || (shown && window.hwnd == shown->hwnd) || check_blocked(window)) continue;
        if (auto snapshot = window_snapshot(window, std::nullopt, 120, wait)) report += "\n\n" + *snapshot;
    }
    return text_result(std::move(report));
}

std::string window_line(win::WindowInfo const& window) {
    auto line = fmt::format("- w{} \"{}\" ({})", window.hwnd, quotes_swapped(window.title),
                            window.process.empty() ? std::string(text::NO_ACCESS) : window.process);
    std::vector<std::string> flags;
    if (window.foreground) flags.emplace_back("al frente");
    if (window.minimized) flags.emplace_back("minimizada");
    if (check_blocked(window)) flags.emplace_back("bloqueada para el agente");
    if (!flags.empty()) line += fmt::format(" [{}]", fmt::join(flags, ", "));
    return line;
}

std::string window_list_text(std::vector<win::WindowInfo> const& windows) {
    if (windows.empty()) return text::NO_WINDOWS;
    std::string out;
    for (auto const& window : windows) {
        if (!out.empty()) out += '\n';
        out += window_line(window);
    }
    return out;
}

Result<std::string> window_snapshot(win::WindowInfo const& window, std::optional<std::string> const& root,
                                    std::uint64_t limit, uia::Wait wait) {
    auto snapshot = uia::reader().snapshot(window.hwnd, root, static_cast<std::size_t>(limit), wait);
    if (!snapshot) return fail(snapshot.error());
    return fmt::format("Ventana w{} \"{}\" ({})\n{}", window.hwnd, quotes_swapped(window.title), window.process, *snapshot);
}

std::optional<std::string> require_input(std::string_view step) {
    if (machine::input_desktop_interactive()) return std::nullopt;
    return fmt::format(fmt::runtime(text::INPUT_REFUSED), step);
}

} // namespace desktop::tools
