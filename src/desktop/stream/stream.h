#pragma once

// Screen streaming's capture side on X11: what a stream may show (the target texts and the displays),
// the cursor, and the capture pipeline that turns an area of the screen into JPEG or H.264 pictures.
// Coordinates are root-window pixels: X11 starts at 0,0 and has no scaling of its own.

#include "base/result.h"
#include "desktop/win/win.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace desktop::stream {

// The captured rectangle.
struct Area {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t w = 0;
    std::int32_t h = 0;
    bool operator==(Area const&) const = default;
};

// What the pictures are: JPEG stills or an H.264 stream.
enum class Format { jpeg, h264 };

// --- displays ---

struct Monitor {
    std::uint32_t index = 0;
    Area rect;
    std::uint64_t handle = 0; // the RandR monitor's name atom (0 for the root stand-in)
    bool primary = false;
};

// Active RandR monitors, primary first, then by left edge, then by top edge; the root window as the one
// primary monitor when RandR reports none. Empty when the display can't be opened.
std::vector<Monitor> list_monitors();

// Stable order of the display list (exposed for tests that build their own records).
void sort_monitors(std::vector<Monitor>& monitors);

struct DisplayEntry {
    std::string id;   // "d{index}"
    std::string name; // "Pantalla {index+1}"
    bool primary = false;
};
std::vector<DisplayEntry> display_entries(std::vector<Monitor> const& monitors);

// The displays route's answer: [{"id","name","primary"}, ...] in display-list order.
nlohmann::ordered_json displays();

// --- targets ---

struct WholeScreen {};
struct DisplayTarget {
    std::uint64_t index = 0;
};
struct WindowTarget {
    std::int64_t id = 0;
};
struct InvalidTarget {};
using Target = std::variant<WholeScreen, DisplayTarget, WindowTarget, InvalidTarget>;

// An absent or empty text is the whole screen.
Target parse_target(std::optional<std::string_view> text);

// The area a target shows now, or the refusal text the phone shows as it is.
Result<Area> resolve_target(std::optional<std::string_view> text);

// --- cursor ---

struct CursorInfo {
    std::string kind; // "arrow", "text", ...
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool visible = false;
};

// The shape name of an X cursor name (X core names and CSS names alike); "arrow" for anything else.
std::string_view cursor_kind(std::string_view x_name);

// Pointer position and cursor shape, or none without XFixes or a display.
std::optional<CursorInfo> cursor_info();

} // namespace desktop::stream
