#include "desktop/win/detail/keys.h"
#include "desktop/win/texts.h"
#include "desktop/win/win.h"

#include "base/text.h"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace desktop::win {

using x11::Connection;
using x11::Keymap;

namespace {

constexpr std::size_t BATCH_CHARACTERS = 60;
constexpr int MAX_NOTCHES = 1000;

void pause(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A connection that can inject input, or none (no display, or no XTest).
std::unique_ptr<Connection> input_connection() {
    auto x = Connection::open();
    if (!x) return nullptr;
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(x->display(), &event_base, &error_base, &major, &minor)) return nullptr;
    return x;
}

// Sends what was queued and answers whether the server took all of it without an error.
bool flush_checked(Connection& x, int errors_before) {
    return x.sync() && x.errors() == errors_before;
}

Status refused() { return fail(text::INPUT_REFUSED); }

void key(Connection& x, KeyCode code, bool down) { XTestFakeKeyEvent(x.display(), code, down ? True : False, CurrentTime); }

void move_to(Connection& x, std::int32_t px, std::int32_t py) {
    XTestFakeMotionEvent(x.display(), DefaultScreen(x.display()), px, py, CurrentTime);
}

} // namespace

Status click_at(std::int32_t px, std::int32_t py, int button, Clicks clicks) {
    auto x = input_connection();
    if (!x) return refused();
    unsigned int const x_button = button == 1 ? 3 : button == 2 ? 2 : 1;
    int errors = x->errors();
    move_to(*x, px, py);
    for (int i = 0; i < (clicks == Clicks::twice ? 2 : 1); ++i) {
        XTestFakeButtonEvent(x->display(), x_button, True, CurrentTime);
        XTestFakeButtonEvent(x->display(), x_button, False, CurrentTime);
    }
    if (!flush_checked(*x, errors)) return refused();
    return {};
}

Status wheel(std::int32_t px, std::int32_t py, std::int32_t notches) {
    auto x = input_connection();
    if (!x) return refused();
    int errors = x->errors();
    move_to(*x, px, py);
    unsigned int const x_button = notches > 0 ? 4 : 5;
    int const clicks = std::min(notches < 0 ? -static_cast<long>(notches) : static_cast<long>(notches), static_cast<long>(MAX_NOTCHES));
    for (int i = 0; i < clicks; ++i) {
        XTestFakeButtonEvent(x->display(), x_button, True, CurrentTime);
        XTestFakeButtonEvent(x->display(), x_button, False, CurrentTime);
    }
    if (!flush_checked(*x, errors)) return refused();
    return {};
}

bool on_screen(std::int32_t px, std::int32_t py) {
    auto x = Connection::open();
    if (!x) return false;
    Window root = None;
    int gx = 0, gy = 0;
    unsigned int width = 0, height = 0, border = 0, depth = 0;
    if (!XGetGeometry(x->display(), x->root(), &root, &gx, &gy, &width, &height, &border, &depth)) return false;
    return px >= 0 && py >= 0 && static_cast<long>(px) < static_cast<long>(width) && static_cast<long>(py) < static_cast<long>(height);
}

Status send_keys(std::string_view text) { return send_keys(text, InputTimings{}); }

Status send_keys(std::string_view text, InputTimings const& timings) {
    auto x = input_connection();
    if (!x) {
        // The parse still comes first: a wrong name is the agent's to fix whatever the display does.
        auto parsed = detail::parse_keys(text, [](std::uint32_t) { return std::optional<int>(0); });
        if (!parsed) return fail(parsed.error());
        return refused();
    }
    Keymap map(*x);
    auto combinations = detail::parse_keys(text, [&](std::uint32_t keysym) { return map.level_of(keysym); });
    if (!combinations) return fail(combinations.error());
    // Table keys the map lacks (F13 and up on many maps) go through spare keycodes.
    std::vector<std::uint32_t> missing;
    for (auto const& combination : *combinations) {
        for (auto keysym : combination.modifiers) {
            if (map.code_of(keysym) == 0) missing.push_back(keysym);
        }
        if (map.code_of(combination.key) == 0) missing.push_back(combination.key);
    }
    if (!map.map_spares(missing)) return refused();

    for (auto const& combination : *combinations) {
        auto const& modifiers = combination.modifiers;
        if (!modifiers.empty()) {
            int errors = x->errors();
            for (auto keysym : modifiers) key(*x, map.code_of(keysym), true);
            if (!flush_checked(*x, errors)) return refused();
            pause(timings.modifier_ms);
        }
        int errors = x->errors();
        key(*x, map.code_of(combination.key), true);
        key(*x, map.code_of(combination.key), false);
        bool key_sent = flush_checked(*x, errors);
        if (!modifiers.empty()) {
            pause(timings.modifier_ms);
            errors = x->errors();
            for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) key(*x, map.code_of(*it), false);
            if (!flush_checked(*x, errors)) return refused();
        }
        if (!key_sent) return refused();
        pause(timings.combination_ms);
    }
    return {};
}

Status type_text(std::string_view text) { return type_text(text, InputTimings{}); }

Status type_text(std::string_view text, InputTimings const& timings) {
    std::string valid = base::lossy_utf8(text);
    struct Typed {
        std::uint32_t keysym = 0;
        bool shift = false;
        bool level3 = false;
        bool spare = false;
    };
    std::vector<std::uint32_t> keysyms;
    for (char const* p = valid.c_str(); *p; p = g_utf8_next_char(p)) {
        auto character = static_cast<char32_t>(g_utf8_get_char(p));
        if (character == U'\r') continue;
        if (character == U'\t') keysyms.push_back(XK_Tab);
        else if (character == U'\n') keysyms.push_back(XK_Return);
        else keysyms.push_back(x11::keysym_of(character));
    }
    if (keysyms.empty()) return {};
    auto x = input_connection();
    if (!x) return refused();
    Keymap map(*x);
    KeyCode const shift = map.code_of(XK_Shift_L);
    KeyCode const level3 = map.code_of(XK_ISO_Level3_Shift);
    std::vector<Typed> items;
    items.reserve(keysyms.size());
    for (auto keysym : keysyms) {
        Typed item{keysym};
        auto place = map.find(keysym);
        if (!place) item.spare = true;
        else if (place->level == 1) item.spare = !(item.shift = shift != 0);
        else if (place->level >= 2) {
            item.level3 = true;
            item.shift = place->level == 3;
            item.spare = level3 == 0 || (item.shift && shift == 0);
        }
        if (item.spare) item.shift = item.level3 = false;
        items.push_back(item);
    }

    for (std::size_t start = 0; start < items.size(); start += BATCH_CHARACTERS) {
        std::size_t end = std::min(items.size(), start + BATCH_CHARACTERS);
        std::vector<std::uint32_t> spares;
        for (std::size_t i = start; i < end; ++i) {
            if (items[i].spare) spares.push_back(items[i].keysym);
        }
        if (!map.map_spares(spares)) return refused();
        int errors = x->errors();
        for (std::size_t i = start; i < end; ++i) {
            Typed const& item = items[i];
            KeyCode code = map.code_of(item.keysym);
            if (item.shift) key(*x, shift, true);
            if (item.level3) key(*x, level3, true);
            key(*x, code, true);
            key(*x, code, false);
            if (item.level3) key(*x, level3, false);
            if (item.shift) key(*x, shift, false);
        }
        if (!flush_checked(*x, errors)) return refused();
        pause(timings.batch_ms);
    }
    return {};
}

} // namespace desktop::win
