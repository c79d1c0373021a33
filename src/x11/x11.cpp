#include "x11/x11.h"


#include <atomic>
#include <deque>
#include <mutex>

namespace x11 {

struct Connection::State {
    std::atomic<int> errors{0};
    std::atomic<bool> lost{false};
};

namespace {

std::mutex g_mutex;
std::unordered_map<Display*, std::shared_ptr<Connection::State>>& ours() {
    static std::unordered_map<Display*, std::shared_ptr<Connection::State>> map;
    return map;
}
XErrorHandler g_previous_error = nullptr;
XIOErrorHandler g_previous_io = nullptr;

std::shared_ptr<Connection::State> state_of(Display* display) {
    std::lock_guard lock(g_mutex);
    auto it = ours().find(display);
    return it == ours().end() ? nullptr : it->second;
}

int on_error(Display* display, XErrorEvent* event) {
    if (auto state = state_of(display)) {
        state->errors.fetch_add(1);
        return 0;
    }
    XErrorHandler previous;
    {
        std::lock_guard lock(g_mutex);
        previous = g_previous_error;
    }
    return previous ? previous(display, event) : 0;
}

int on_io_error(Display* display) {
    if (auto state = state_of(display)) {
        state->lost = true;
        return 0; // the connection's own exit handler runs next and returns
    }
    XIOErrorHandler previous;
    {
        std::lock_guard lock(g_mutex);
        previous = g_previous_io;
    }
    return previous ? previous(display) : 0;
}

void on_io_exit(Display*, void* data) { static_cast<Connection::State*>(data)->lost = true; }

// Called with g_mutex held. Whoever set a handler after us (GDK at its display's opening) is chained.
void install_handlers() {
    XErrorHandler old_error = XSetErrorHandler(on_error);
    if (old_error != on_error) g_previous_error = old_error;
    XIOErrorHandler old_io = XSetIOErrorHandler(on_io_error);
    if (old_io != on_io_error) g_previous_io = old_io;
}

} // namespace

std::unique_ptr<Connection> Connection::open() {
    {
        std::lock_guard lock(g_mutex);
        install_handlers();
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) return nullptr;
    std::unique_ptr<Connection> connection(new Connection);
    connection->m_display = display;
    connection->m_root = DefaultRootWindow(display);
    connection->m_state = std::make_shared<State>();
    XSetIOErrorExitHandler(display, on_io_exit, connection->m_state.get());
    std::lock_guard lock(g_mutex);
    ours()[display] = connection->m_state;
    return connection;
}

Connection::~Connection() {
    if (!m_display) return;
    // Errors of the last requests still count as ours while the connection closes.
    XCloseDisplay(m_display);
    std::lock_guard lock(g_mutex);
    ours().erase(m_display);
}

Atom Connection::atom(char const* name) {
    auto it = m_atoms.find(name);
    if (it != m_atoms.end()) return it->second;
    Atom value = lost() ? None : XInternAtom(m_display, name, False);
    m_atoms.emplace(name, value);
    return value;
}

int Connection::errors() const { return m_state->errors.load(); }
bool Connection::lost() const { return m_state->lost.load(); }

bool Connection::sync() {
    if (lost()) return false;
    XSync(m_display, False);
    return !lost();
}

std::optional<Property> read_property(Connection& x, Window window, Atom property, Atom type) {
    if (x.lost() || property == None) return std::nullopt;
    Atom actual_type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    int errors = x.errors();
    int rc = XGetWindowProperty(x.display(), window, property, 0, 0x4000000, False, type, &actual_type, &format, &count,
                                &after, &data);
    if (rc != Success || x.errors() != errors || actual_type == None) {
        if (data) XFree(data);
        return std::nullopt;
    }
    Property result;
    result.type = actual_type;
    result.format = format;
    if (data) {
        if (format == 8) {
            result.bytes.assign(data, data + count);
        } else if (format == 16) {
            auto const* values = reinterpret_cast<short const*>(data);
            result.items.assign(values, values + count);
        } else if (format == 32) {
            auto const* values = reinterpret_cast<long const*>(data);
            result.items.assign(values, values + count);
        }
        XFree(data);
    }
    return result;
}

std::vector<long> cardinals(Connection& x, Window window, char const* property) {
    auto value = read_property(x, window, x.atom(property));
    if (!value || value->format != 32) return {};
    return value->items;
}

std::optional<long> cardinal(Connection& x, Window window, char const* property) {
    auto values = cardinals(x, window, property);
    if (values.empty()) return std::nullopt;
    return values.front();
}

std::vector<Atom> atoms(Connection& x, Window window, char const* property) {
    auto values = cardinals(x, window, property);
    return {values.begin(), values.end()};
}

bool has_atom(Connection& x, Window window, char const* property, char const* value) {
    Atom wanted = x.atom(value);
    for (Atom atom : atoms(x, window, property)) {
        if (atom == wanted) return true;
    }
    return false;
}

bool window_exists(Connection& x, Window window) {
    if (x.lost() || window == None) return false;
    XWindowAttributes attributes;
    int errors = x.errors();
    int ok = XGetWindowAttributes(x.display(), window, &attributes);
    return ok != 0 && x.errors() == errors;
}

std::optional<long> wm_state(Connection& x, Window window) {
    Atom wm_state = x.atom("WM_STATE");
    auto value = read_property(x, window, wm_state, wm_state);
    if (!value || value->format != 32 || value->items.empty()) return std::nullopt;
    return value->items.front();
}

namespace {

// The window's parent, or none when it can't be read (root has parent None).
std::optional<Window> parent_of(Connection& x, Window window, std::vector<Window>* children = nullptr) {
    if (x.lost()) return std::nullopt;
    Window root = None, parent = None;
    Window* list = nullptr;
    unsigned int count = 0;
    int errors = x.errors();
    if (!XQueryTree(x.display(), window, &root, &parent, &list, &count) || x.errors() != errors) {
        if (list) XFree(list);
        return std::nullopt;
    }
    if (children && list) children->assign(list, list + count);
    if (list) XFree(list);
    return parent;
}

} // namespace

Window client_of(Connection& x, Window window) {
    if (window == None || !window_exists(x, window)) return None;
    if (window == x.root()) return window;
    if (wm_state(x, window)) return window;
    // Up to the child of root (the WM frame, or the client itself without a window manager).
    Window top = window;
    for (int depth = 0; depth < 64; ++depth) {
        auto parent = parent_of(x, top);
        if (!parent) return None;
        if (*parent == x.root() || *parent == None) break;
        top = *parent;
        if (wm_state(x, top)) return top;
    }
    if (wm_state(x, top)) return top;
    // Down from there, breadth first, to the client that carries WM_STATE.
    std::deque<std::pair<Window, int>> queue{{top, 0}};
    while (!queue.empty()) {
        auto [current, depth] = queue.front();
        queue.pop_front();
        std::vector<Window> children;
        if (!parent_of(x, current, &children)) continue;
        for (Window child : children) {
            if (wm_state(x, child)) return child;
            if (depth < 8) queue.emplace_back(child, depth + 1);
        }
    }
    return top;
}

bool has_window_manager(Connection& x) {
    auto check = cardinal(x, x.root(), "_NET_SUPPORTING_WM_CHECK");
    if (!check || *check == 0) return false;
    auto self = cardinal(x, static_cast<Window>(*check), "_NET_SUPPORTING_WM_CHECK");
    return self && *self == *check;
}

Window active_window(Connection& x) {
    auto active = cardinal(x, x.root(), "_NET_ACTIVE_WINDOW");
    if (active && *active != 0 && window_exists(x, static_cast<Window>(*active))) return static_cast<Window>(*active);
    if (x.lost()) return None;
    Window focus = None;
    int revert = 0;
    XGetInputFocus(x.display(), &focus, &revert);
    if (focus == None || focus == PointerRoot || focus == x.root()) return None;
    return client_of(x, focus);
}

void send_root_message(Connection& x, Window window, char const* type, long d0, long d1, long d2, long d3) {
    if (x.lost()) return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.serial = 0;
    event.xclient.send_event = True;
    event.xclient.display = x.display();
    event.xclient.window = window;
    event.xclient.message_type = x.atom(type);
    event.xclient.format = 32;
    event.xclient.data.l[0] = d0;
    event.xclient.data.l[1] = d1;
    event.xclient.data.l[2] = d2;
    event.xclient.data.l[3] = d3;
    XSendEvent(x.display(), x.root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

} // namespace x11
