#include "desktop/stream/stream.h"
#include "x11/x11.h"

#include "desktop/stream/xext.h"

#include <memory>
#include <mutex>
#include <utility>

namespace desktop::stream {

namespace {

// X core cursor names and their CSS counterparts (what themes and toolkits set).
constexpr std::pair<std::string_view, std::string_view> NAMES[] = {
    {"left_ptr", "arrow"}, {"default", "arrow"}, {"arrow", "arrow"}, {"top_left_arrow", "arrow"},
    {"xterm", "text"}, {"text", "text"}, {"ibeam", "text"}, {"vertical-text", "text"},
    {"watch", "wait"}, {"wait", "wait"},
    {"left_ptr_watch", "progress"}, {"progress", "progress"}, {"half-busy", "progress"},
    {"crosshair", "crosshair"}, {"cross", "crosshair"}, {"tcross", "crosshair"}, {"cross_reverse", "crosshair"},
    {"nwse-resize", "nwse"}, {"nw-resize", "nwse"}, {"se-resize", "nwse"}, {"top_left_corner", "nwse"},
    {"bottom_right_corner", "nwse"}, {"size_fdiag", "nwse"},
    {"nesw-resize", "nesw"}, {"ne-resize", "nesw"}, {"sw-resize", "nesw"}, {"top_right_corner", "nesw"},
    {"bottom_left_corner", "nesw"}, {"size_bdiag", "nesw"},
    {"ew-resize", "ew"}, {"e-resize", "ew"}, {"w-resize", "ew"}, {"col-resize", "ew"}, {"sb_h_double_arrow", "ew"},
    {"left_side", "ew"}, {"right_side", "ew"}, {"size_hor", "ew"},
    {"ns-resize", "ns"}, {"n-resize", "ns"}, {"s-resize", "ns"}, {"row-resize", "ns"}, {"sb_v_double_arrow", "ns"},
    {"top_side", "ns"}, {"bottom_side", "ns"}, {"size_ver", "ns"},
    {"fleur", "move"}, {"move", "move"}, {"all-scroll", "move"}, {"size_all", "move"},
    {"not-allowed", "no"}, {"crossed_circle", "no"}, {"no-drop", "no"}, {"forbidden", "no"},
    {"hand2", "hand"}, {"pointer", "hand"}, {"hand1", "hand"},
    {"question_arrow", "help"}, {"help", "help"},
};

struct Reader {
    std::unique_ptr<x11::Connection> x;
    bool fixes = false;
    unsigned long serial = 0;
    bool known = false;
    std::string kind = "arrow";
    bool transparent = false;

    bool ready() {
        if (x && !x->lost()) return fixes;
        x = x11::Connection::open();
        known = false;
        if (!x) return false;
        int event_base = 0, error_base = 0, major = 0, minor = 0;
        fixes = XFixesQueryExtension(x->display(), &event_base, &error_base) && XFixesQueryVersion(x->display(), &major, &minor) &&
                major >= 2;
        return fixes;
    }
};

} // namespace

std::string_view cursor_kind(std::string_view x_name) {
    for (auto const& [name, kind] : NAMES) {
        if (name == x_name) return kind;
    }
    return "arrow";
}

std::optional<CursorInfo> cursor_info() {
    static std::mutex mutex;
    static Reader reader;
    std::lock_guard lock(mutex);
    if (!reader.ready()) return std::nullopt;
    auto& x = *reader.x;
    int errors = x.errors();
    XFixesCursorImage* image = XFixesGetCursorImage(x.display());
    if (!image || x.errors() != errors) {
        if (image) XFree(image);
        return std::nullopt;
    }
    CursorInfo info;
    info.x = image->x;
    info.y = image->y;
    if (!reader.known || image->cursor_serial != reader.serial) {
        reader.serial = image->cursor_serial;
        reader.known = true;
        reader.kind = "arrow";
        if (image->name) reader.kind = std::string(cursor_kind(image->name));
        reader.transparent = true;
        std::size_t pixels = std::size_t(image->width) * image->height;
        for (std::size_t i = 0; i < pixels; ++i) {
            if ((image->pixels[i] >> 24) & 0xFF) {
                reader.transparent = false;
                break;
            }
        }
    }
    XFree(image);
    info.kind = reader.kind;
    Window root = 0, child = 0;
    int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
    unsigned mask = 0;
    bool same_screen = XQueryPointer(x.display(), x.root(), &root, &child, &root_x, &root_y, &win_x, &win_y, &mask);
    if (x.lost()) return std::nullopt;
    info.visible = same_screen && !reader.transparent;
    return info;
}

} // namespace desktop::stream
