#include "desktop/win/detail/records.h"

#include "base/text.h"


#include <algorithm>
#include <climits>
#include <unistd.h>

namespace desktop::win {

using x11::Connection;

namespace detail {

std::string latin1_to_utf8(std::vector<unsigned char> const& bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (unsigned char byte : bytes) {
        if (byte < 0x80) {
            text.push_back(static_cast<char>(byte));
        } else {
            text.push_back(static_cast<char>(0xC0 | (byte >> 6)));
            text.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        }
    }
    return text;
}

// _NET_WM_NAME (UTF-8), else WM_NAME in its own encoding; bad bytes become U+FFFD.
std::string title_of(Connection& x, Window window) {
    Atom utf8 = x.atom("UTF8_STRING");
    auto net = read_property(x, window, x.atom("_NET_WM_NAME"), utf8);
    std::string text;
    if (net && net->format == 8 && !net->bytes.empty()) {
        text = base::lossy_utf8({reinterpret_cast<char const*>(net->bytes.data()), net->bytes.size()});
    } else if (auto name = read_property(x, window, XA_WM_NAME); name && name->format == 8) {
        std::string_view raw(reinterpret_cast<char const*>(name->bytes.data()), name->bytes.size());
        if (name->type == XA_STRING) {
            text = latin1_to_utf8(name->bytes);
        } else if (name->type == x.atom("COMPOUND_TEXT")) {
            XTextProperty property{name->bytes.data(), name->type, 8, name->bytes.size()};
            char** list = nullptr;
            int count = 0;
            if (Xutf8TextPropertyToTextList(x.display(), &property, &list, &count) >= Success && list) {
                for (int i = 0; i < count; ++i) text += list[i];
                XFreeStringList(list);
                text = base::lossy_utf8(text);
            } else {
                text = base::lossy_utf8(raw);
            }
        } else {
            text = base::lossy_utf8(raw);
        }
    }
    return std::string(base::cut_utf16_units(text, 511));
}

std::string class_of(Connection& x, Window window) {
    auto value = read_property(x, window, XA_WM_CLASS, XA_STRING);
    if (!value || value->format != 8) return {};
    std::string_view raw(reinterpret_cast<char const*>(value->bytes.data()), value->bytes.size());
    auto end_of_instance = raw.find('\0');
    if (end_of_instance == std::string_view::npos) return {};
    std::string_view name = raw.substr(end_of_instance + 1);
    name = name.substr(0, name.find('\0'));
    return std::string(base::cut_utf16_units(base::lossy_utf8(name), 255));
}

// The X server knows which client made the window; _NET_WM_PID is whatever the client wrote.
std::uint32_t pid_of(Connection& x, Window window) {
    int event_base = 0, error_base = 0;
    if (!x.lost() && XResQueryExtension(x.display(), &event_base, &error_base)) {
        XResClientIdSpec spec{window, XRES_CLIENT_ID_PID_MASK};
        long count = 0;
        XResClientIdValue* values = nullptr;
        int errors = x.errors();
        if (XResQueryClientIds(x.display(), 1, &spec, &count, &values) == Success && x.errors() == errors) {
            pid_t pid = -1;
            for (long i = 0; i < count && pid <= 0; ++i) {
                if (XResGetClientIdType(&values[i]) == XRES_CLIENT_ID_PID) pid = XResGetClientPid(&values[i]);
            }
            XResClientIdsDestroy(count, values);
            if (pid > 0) return static_cast<std::uint32_t>(pid);
        }
    }
    auto pid = cardinal(x, window, "_NET_WM_PID");
    return pid && *pid > 0 ? static_cast<std::uint32_t>(*pid) : 0;
}

bool is_iconic(Connection& x, Window window) {
    auto state = wm_state(x, window);
    if (state && *state == IconicState) return true;
    return has_atom(x, window, "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN");
}

Rect rect_of(Connection& x, Window window) {
    Rect rect;
    if (x.lost()) return rect;
    XWindowAttributes attributes;
    int errors = x.errors();
    if (!XGetWindowAttributes(x.display(), window, &attributes) || x.errors() != errors) return rect;
    int root_x = 0, root_y = 0;
    Window child = None;
    if (!XTranslateCoordinates(x.display(), window, x.root(), 0, 0, &root_x, &root_y, &child) || x.errors() != errors) {
        root_x = attributes.x;
        root_y = attributes.y;
    }
    rect = {root_x, root_y, root_x + attributes.width, root_y + attributes.height};
    auto frame = cardinals(x, window, "_NET_FRAME_EXTENTS");
    if (frame.size() == 4) {
        rect.left -= static_cast<std::int32_t>(frame[0]);
        rect.right += static_cast<std::int32_t>(frame[1]);
        rect.top -= static_cast<std::int32_t>(frame[2]);
        rect.bottom += static_cast<std::int32_t>(frame[3]);
    }
    // Client-side decorations draw a shadow inside the window; the visible frame is inside it.
    auto shadow = cardinals(x, window, "_GTK_FRAME_EXTENTS");
    if (shadow.size() == 4) {
        rect.left += static_cast<std::int32_t>(shadow[0]);
        rect.right -= static_cast<std::int32_t>(shadow[1]);
        rect.top += static_cast<std::int32_t>(shadow[2]);
        rect.bottom -= static_cast<std::int32_t>(shadow[3]);
    }
    return rect;
}

std::optional<WindowInfo> info_of(Connection& x, Window window, Window foreground) {
    XWindowAttributes attributes;
    if (x.lost()) return std::nullopt;
    int errors = x.errors();
    if (!XGetWindowAttributes(x.display(), window, &attributes) || x.errors() != errors) return std::nullopt;
    // 1. Visible: viewable, or minimised (X unmaps minimised windows).
    bool iconic = is_iconic(x, window);
    if (attributes.map_state != IsViewable && !iconic) return std::nullopt;
    // 2. Cloaked: on another workspace.
    auto desktop = cardinal(x, window, "_NET_WM_DESKTOP");
    auto current = cardinal(x, x.root(), "_NET_CURRENT_DESKTOP");
    if (desktop && current && (*desktop & 0xFFFFFFFF) != 0xFFFFFFFF && *desktop != *current &&
        !has_atom(x, window, "_NET_WM_STATE", "_NET_WM_STATE_STICKY")) {
        return std::nullopt;
    }
    // 3. Titled.
    std::string title = title_of(x, window);
    if (title.empty()) return std::nullopt;
    // 4. Tool windows, 5. the shell's own windows.
    // A dialog that belongs to another window (a save question) is kept out of task bars by its toolkit,
    // yet the agent has to see it: only a skip-taskbar window of its own is hidden.
    if (has_atom(x, window, "_NET_WM_STATE", "_NET_WM_STATE_SKIP_TASKBAR")) {
        Window owner = None;
        if (!XGetTransientForHint(x.display(), window, &owner) || owner == None) return std::nullopt;
    }
    static char const* const HIDDEN_TYPES[] = {
        "_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_TOOLBAR",       "_NET_WM_WINDOW_TYPE_MENU",
        "_NET_WM_WINDOW_TYPE_SPLASH",  "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU",
        "_NET_WM_WINDOW_TYPE_TOOLTIP", "_NET_WM_WINDOW_TYPE_NOTIFICATION",  "_NET_WM_WINDOW_TYPE_COMBO",
        "_NET_WM_WINDOW_TYPE_DND",     "_NET_WM_WINDOW_TYPE_DOCK",          "_NET_WM_WINDOW_TYPE_DESKTOP",
    };
    auto types = atoms(x, window, "_NET_WM_WINDOW_TYPE");
    for (char const* name : HIDDEN_TYPES) {
        if (std::find(types.begin(), types.end(), x.atom(name)) != types.end()) return std::nullopt;
    }
    // 6. The size rule.
    Rect rect = rect_of(x, window);
    if (!iconic && (static_cast<long>(rect.right) - rect.left < 2 || static_cast<long>(rect.bottom) - rect.top < 2)) {
        return std::nullopt;
    }
    // 7. The rest of the record.
    WindowInfo info;
    info.title = std::move(title);
    info.class_name = class_of(x, window);
    info.pid = pid_of(x, window);
    info.process = process_name(info.pid);
    info.rect = rect;
    info.hwnd = window;
    info.minimized = iconic;
    info.foreground = window == foreground;
    return info;
}

} // namespace detail

bool is_window(WindowId window) {
    auto x = Connection::open();
    return x && window <= ULONG_MAX && x11::window_exists(*x, static_cast<Window>(window));
}

std::optional<WindowInfo> window_info(WindowId window, WindowId foreground) {
    auto x = Connection::open();
    if (!x || window == 0) return std::nullopt;
    return detail::info_of(*x, static_cast<Window>(window), static_cast<Window>(foreground));
}

std::vector<WindowInfo> list_windows() {
    auto x = Connection::open();
    if (!x) return {};
    std::vector<Window> order;
    if (x11::has_window_manager(*x)) {
        for (long id : x11::cardinals(*x, x->root(), "_NET_CLIENT_LIST_STACKING")) order.push_back(static_cast<Window>(id));
        if (order.empty()) {
            for (long id : x11::cardinals(*x, x->root(), "_NET_CLIENT_LIST")) order.push_back(static_cast<Window>(id));
        }
    } else {
        Window root = None, parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(x->display(), x->root(), &root, &parent, &children, &count) && children) {
            order.assign(children, children + count);
        }
        if (children) XFree(children);
    }
    // Both lists run bottom to top.
    std::reverse(order.begin(), order.end());
    Window foreground = x11::active_window(*x);
    std::vector<WindowInfo> windows;
    for (Window window : order) {
        if (auto info = detail::info_of(*x, window, foreground)) windows.push_back(std::move(*info));
    }
    return windows;
}

WindowId foreground_window() {
    auto x = Connection::open();
    return x ? x11::active_window(*x) : 0;
}

std::optional<WindowInfo> foreground_info() {
    auto x = Connection::open();
    if (!x) return std::nullopt;
    Window active = x11::active_window(*x);
    if (active == None) return std::nullopt;
    return detail::info_of(*x, active, active);
}

WindowId root_of(WindowId window) {
    auto x = Connection::open();
    if (!x || window == 0 || window > ULONG_MAX) return 0;
    return x11::client_of(*x, static_cast<Window>(window));
}

std::optional<WindowFacts> window_facts(WindowId window) {
    auto x = Connection::open();
    if (!x || window == 0 || window > ULONG_MAX || !x11::window_exists(*x, static_cast<Window>(window))) return std::nullopt;
    auto id = static_cast<Window>(window);
    return WindowFacts{detail::pid_of(*x, id), detail::title_of(*x, id), detail::rect_of(*x, id)};
}

std::string process_name(std::uint32_t pid) {
    if (pid == 0) return {};
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    std::string target(PATH_MAX, '\0');
    ssize_t length = readlink(link.c_str(), target.data(), target.size());
    if (length <= 0) return {};
    target.resize(static_cast<std::size_t>(length));
    constexpr std::string_view DELETED = " (deleted)";
    if (target.ends_with(DELETED)) target.resize(target.size() - DELETED.size());
    auto slash = target.rfind('/');
    if (slash != std::string::npos) target.erase(0, slash + 1);
    return base::lossy_utf8(target);
}

Rect window_rect(WindowId window) {
    auto x = Connection::open();
    if (!x || window == 0 || window > ULONG_MAX) return {};
    return detail::rect_of(*x, static_cast<Window>(window));
}

} // namespace desktop::win
