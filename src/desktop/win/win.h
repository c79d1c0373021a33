#pragma once

// Desktop control's window layer on X11: which top-level windows exist, their records, focus, opening
// programs, and synthetic mouse and keyboard input through XTest. Stateless free functions that any
// thread may call; each opens its own connection to the display named by DISPLAY. Windows vanish at any
// moment: every function tolerates that, and no X error ever ends the program or reaches stderr.

#include "base/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace desktop::win {

// An X window id (the client window the window manager lists, never its frame). The agent sees it as
// "w" + the id in decimal.
using WindowId = std::uint64_t;

struct Rect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    bool operator==(Rect const&) const = default;
};

// One listable top-level window as it was when read. JSON key of `class_name` is "class".
struct WindowInfo {
    std::string title;      // never empty; at most 511 UTF-16 units
    std::string class_name; // res_class of WM_CLASS
    std::string process;    // process_name(pid), "" when unreadable
    Rect rect;              // window_rect
    std::uint32_t pid = 0;  // from the X server, else _NET_WM_PID; 0 when unknown
    WindowId hwnd = 0;
    bool minimized = false;
    bool foreground = false; // hwnd equals the foreground id the caller passed
};

// Whether `window` is a window on the display now (XGetWindowAttributes succeeds).
bool is_window(WindowId window);

// The record of a listable window, or none: not visible (neither viewable nor iconic), on another
// workspace, untitled, a tool, dock or desktop window, or smaller than 2x2 while not minimised.
std::optional<WindowInfo> window_info(WindowId window, WindowId foreground);

// The listable windows, top of the stacking order first. Empty when the display can't be opened.
std::vector<WindowInfo> list_windows();

// The record of the active window (the input focus's top-level without a window manager), or none.
std::optional<WindowInfo> foreground_info();

// The active window's id (or the input focus's top-level), 0 when there is none.
WindowId foreground_window();

// The top-level client window that contains any X window (a frame, a child, the client itself);
// the window itself when no ancestor carries WM_STATE; 0 when it is no window.
WindowId root_of(WindowId window);

// What the accessibility reader matches a window by, whether or not the window is listable: its
// process (from the X server, else _NET_WM_PID; 0 when unknown), title and frame. None when it is no window.
struct WindowFacts {
    std::uint32_t pid = 0;
    std::string title;
    Rect rect;
};
std::optional<WindowFacts> window_facts(WindowId window);

// The basename of the process's executable ("" when it can't be read, e.g. another user's process).
std::string process_name(std::uint32_t pid);

// The visible frame in root coordinates (client geometry widened by the WM frame, narrowed by CSD
// shadows); zeros when the window can't be read.
Rect window_rect(WindowId window);

// Brings the window to the front (restoring it when minimised) and gives it the focus: three attempts,
// at most 800 ms of waiting. Fails with "esa ventana ya no existe" or
// "Linux no dejó traer esa ventana al frente (otra app tiene el foco bloqueado)".
Status focus_window(WindowId window);

// Asks the window to close the way its close button does (_NET_CLOSE_WINDOW to the window manager, or
// WM_DELETE_WINDOW to the client without one), so the application may still ask to save. Never destroys
// the window or kills its client. true when the request was sent; false when the window takes neither;
// "esa ventana ya no existe" when it is gone.
Result<bool> close_window(WindowId window);

// Opens a URI, a path with its default application, a program (on PATH or by absolute path) with
// `args` split by shell quoting rules (never run by a shell), or a desktop entry by id. Never waits for
// the program. Fails with "Linux no pudo abrir «{}» (código {})".
Status shell_open(std::string_view target, std::string_view args);

// The names what `shell_open` starts for `target` goes by: the text after its last "/", then, for the
// program it would run (by path, on PATH, or a desktop entry's Exec), the name of every link on the way
// to the file itself. Nothing is run.
std::vector<std::string> program_names(std::string_view target);

// --- synthetic input ---

// A key as X knows it: a keysym.
struct Key {
    std::uint32_t keysym = 0;
    bool operator==(Key const&) const = default;
};

enum class Clicks { once, twice };
// Mouse button index 0 left, 1 right, 2 middle. One motion and the press/release pairs, in one batch.
// Does not check the point (callers test on_screen first). Fails with the input-refused text.
Status click_at(std::int32_t x, std::int32_t y, int button, Clicks clicks);

// Moves to the point and turns the wheel: positive notches away from the user (button 4), negative
// toward (button 5), one click per notch.
Status wheel(std::int32_t x, std::int32_t y, std::int32_t notches);

// Whether the point lies on the root window (the X screen always starts at 0,0).
bool on_screen(std::int32_t x, std::int32_t y);

// Key combinations written as text ("ctrl+s", several separated by white space), all parsed before
// anything is sent. Fails with "no conozco la tecla «{}»", "no me pasaste ninguna tecla" or the
// input-refused text.
Status send_keys(std::string_view text);

// The part names of one combination: split at "+", each trimmed and lower-cased, empty ones skipped.
std::vector<std::string> split_keys(std::string_view combination);

// A table key by name (already trimmed and lower-cased): "enter", "ctrl", "f5", ...; none otherwise.
std::optional<Key> key_code(std::string_view name);

// Types the text as characters, whatever the keyboard map holds (characters missing from it go
// through a spare keycode). CR is skipped, LF presses Return, Tab presses Tab. Fails with the
// input-refused text; what was sent before stays sent.
Status type_text(std::string_view text);

// The pauses of input, parameters for tests and benchmarks; the defaults are the real ones.
struct InputTimings {
    int modifier_ms = 30;    // after the modifiers go down, and before they go up
    int combination_ms = 40; // after each combination
    int batch_ms = 15;       // after each typing batch
};
Status send_keys(std::string_view text, InputTimings const& timings);
Status type_text(std::string_view text, InputTimings const& timings);

} // namespace desktop::win
