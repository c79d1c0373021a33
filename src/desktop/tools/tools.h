#pragma once

// The agent's desktop tools: the catalogue opencode lists, the runner with its guard and activity
// entries, and the window helpers the tools share.

#include "base/result.h"
#include "desktop/uia/uia.h"
#include "desktop/win/capture.h"
#include "desktop/win/win.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace desktop {
struct DesktopState;
}

namespace desktop::tools {

// The fourteen definitions, in catalogue order.
nlohmann::json catalogue();
// The MCP annotation readOnlyHint: the tool only looks, or it may change what is on the desktop.
enum class ReadOnly { no, yes };
nlohmann::json tool_def(std::string_view name, std::string_view description, nlohmann::json properties,
                        std::vector<std::string_view> const& required, ReadOnly read_only);
nlohmann::json prop(std::string_view type, std::string_view description);

// A tool's answer: the MCP result ({content, isError}) and the activity summary.
struct Outcome {
    nlohmann::json result;
    std::string summary;
};

// Runs one call: the control guard (but for status), the tool, the activity entry (but for status and
// windows). Never fails: a failure is an error result.
nlohmann::json call(DesktopState& state, std::string const& name, nlohmann::json const& arguments);
// The tool itself; a failure carries the text for the agent.
Result<Outcome> dispatch(DesktopState& state, std::string const& name, nlohmann::json const& arguments);

nlohmann::json text_result(std::string text);
nlohmann::json error_result(std::string text);

// Argument reading: a key of another JSON type counts as absent.
std::string string_arg(nlohmann::json const& arguments, std::string_view key);
std::string text_arg(nlohmann::json const& arguments, std::string_view key);
bool bool_arg(nlohmann::json const& arguments, std::string_view key);
std::uint64_t max_elements_arg(nlohmann::json const& arguments);
std::int64_t max_chars_arg(nlohmann::json const& arguments);

// --- window helpers (windows.cpp) ---

// The window asked for by id ("w" + a signed 64-bit number) or by title or process name.
Result<win::WindowInfo> find_window(std::string_view query);
Result<win::WindowInfo> find_window(std::string_view query, std::vector<win::WindowInfo> const& windows);
bool matches_query(win::WindowInfo const& window, std::string_view lower_query);
// The window that holds an element reference.
Result<win::WindowInfo> window_of_ref(std::string_view ref);
std::string window_line(win::WindowInfo const& window);
std::string window_list_text(std::vector<win::WindowInfo> const& windows);
Result<std::string> window_snapshot(win::WindowInfo const& window, std::optional<std::string> const& root,
                                    std::uint64_t limit, uia::Wait wait = uia::Wait::full);
// None when synthetic input can reach the desktop; else the refusal for `step`.
std::optional<std::string> require_input(std::string_view step);

// The handles of the listable windows now, taken by an acting tool right before it acts.
std::vector<win::WindowId> window_handles();
// The listable windows now whose handles `before` does not hold, in list order.
std::vector<win::WindowInfo> new_windows(std::vector<win::WindowId> const& before);
// Whether the application was still busy with the action when the tool stopped waiting for it.
enum class Busy { no, yes };
// The report an acting tool answers with: the message, the windows that appeared since `before`, and a
// snapshot of the window now in front (or of the target); never fails. `settle` is the application's time to
// react. While the application is busy, its windows are read only as long as they answer at once.
nlohmann::json after_action(win::WindowId target, std::uint32_t target_pid, std::vector<win::WindowId> const& before,
                            std::string message, std::chrono::milliseconds settle = std::chrono::milliseconds(450),
                            Busy busy = Busy::no);

// --- element tools (elements.cpp) ---

// The trimmed `element` argument, else the fallback.
std::string element_label(nlohmann::json const& arguments, std::string_view fallback);
// 0 left, 1 "right", 2 "middle" (exact, trimmed).
int button_arg(nlohmann::json const& arguments);
// Twice when `double` is true.
win::Clicks clicks_arg(nlohmann::json const& arguments);
// Every "\r\n", then every remaining "\r", becomes "\n".
std::string normalize_newlines(std::string_view text);
bool same_text(std::string_view a, std::string_view b);
Status type_by_keyboard(win::WindowId window, std::string const& ref, std::string const& text);
Result<Outcome> click(nlohmann::json const& arguments);
Result<Outcome> type(nlohmann::json const& arguments);
Result<Outcome> select(nlohmann::json const& arguments);
Result<Outcome> scroll(nlohmann::json const& arguments);

// --- window tools (window_tools.cpp) ---

// Whether any key of any combination is the Super key, by whatever name the key table knows it.
bool names_super_key(std::string_view keys);
Result<Outcome> press_key(nlohmann::json const& arguments);
Result<Outcome> focus_window(nlohmann::json const& arguments);
Result<Outcome> close_window(nlohmann::json const& arguments);

// --- screenshots (capture_tools.cpp) ---

// Where the last screenshot of a window (0: the whole screen) lay, and its scale.
struct ScreenshotEntry {
    std::int32_t x = 0;
    std::int32_t y = 0;
    double scale = 1.0;
};
void remember_screenshot(win::WindowId key, ScreenshotEntry entry);
std::optional<ScreenshotEntry> last_screenshot(win::WindowId key);

// A picture coordinate turned into a screen one: divided by the scale, rounded half away from zero,
// saturated to 32 bits, moved by the origin.
std::int64_t to_screen(double value, double scale, std::int32_t origin);

Result<Outcome> screenshot(nlohmann::json const& arguments);
Result<Outcome> click_xy(nlohmann::json const& arguments);

// The phone's still picture: a window (by find_window's rules) or, without one, the whole screen, at
// quality 70 and a longer side clamped to 320..2560. No blocked check: the phone's user sees any window.
Result<win::EncodedCapture> screen_window(std::optional<std::string> const& window, std::uint32_t longest);
// The phone's window list, one entry per listable window, keys in byte order.
nlohmann::json windows_json();
nlohmann::json window_entry(win::WindowInfo const& window);

// --- opening apps (window_tools.cpp) ---

// Whether `launch` refuses the app: a console or system tool by the name it is written with or by any
// link on the way to the program it starts.
bool refused_app(std::string_view app);
// "(no pude leerla todavía: {})" around a failure text.
std::string not_read_yet(std::string_view failure);
// How long `launch` watches for the app's window, and how long the window gets before it is read.
struct LaunchWait {
    int rounds = 40;
    std::chrono::milliseconds round{250};
    std::chrono::milliseconds settle{600};
};
Result<Outcome> launch(nlohmann::json const& arguments, LaunchWait const& wait = {});

// The status tool's text.
std::string status_text(DesktopState& state);

} // namespace desktop::tools
