#include "x11/keymap.h"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

namespace x11 {

std::uint32_t keysym_of(char32_t character) {
    std::uint32_t keysym = xkb_utf32_to_keysym(static_cast<std::uint32_t>(character));
    return keysym != 0 ? keysym : 0x01000000u + static_cast<std::uint32_t>(character);
}
namespace {

// Let clients learn a changed map before keys arrive on it.
constexpr auto MAPPED_PAUSE = std::chrono::milliseconds(30);

using Clock = std::chrono::steady_clock;

// The keycodes we lent, process-wide: keycode to the keysym on it and its last use.
struct Lent {
    std::uint32_t keysym;
    Clock::time_point used;
};
std::mutex g_lent_mutex;
std::map<KeyCode, Lent> g_lent;
bool g_sweeping = false;
std::chrono::milliseconds g_idle{2000};

void give_back(Connection& x, KeyCode code) {
    KeySym none[2] = {NoSymbol, NoSymbol};
    XChangeKeyboardMapping(x.display(), code, 2, none, 1);
}

// Gives back the keycodes unused for the idle time, on a connection of its own, until none is lent.
void sweep() {
    while (true) {
        std::chrono::milliseconds idle;
        {
            std::lock_guard lock(g_lent_mutex);
            idle = g_idle;
        }
        std::this_thread::sleep_for(std::min(idle, std::chrono::milliseconds(500)));
        auto x = Connection::open();
        std::lock_guard lock(g_lent_mutex);
        for (auto it = g_lent.begin(); it != g_lent.end();) {
            if (!x || Clock::now() - it->second.used >= g_idle) {
                if (x) give_back(*x, it->first);
                it = g_lent.erase(it);
            } else {
                ++it;
            }
        }
        if (x) x->sync();
        if (g_lent.empty()) {
            g_sweeping = false;
            return;
        }
    }
}

void ensure_sweeping() {
    if (g_sweeping) return;
    g_sweeping = true;
    std::thread(sweep).detach();
}

} // namespace

void set_spare_idle_time(std::chrono::milliseconds idle) {
    std::lock_guard lock(g_lent_mutex);
    g_idle = idle;
}

Keymap::Keymap(Connection& x) : m_x(x) {
    if (x.lost()) return;
    XDisplayKeycodes(x.display(), &m_min, &m_max);
    int per_code = 0;
    int count = m_max - m_min + 1;
    KeySym* symbols = XGetKeyboardMapping(x.display(), static_cast<KeyCode>(m_min), count, &per_code);
    std::lock_guard lock(g_lent_mutex);
    for (int code = m_min; code <= m_max; ++code) {
        bool empty = true;
        if (symbols) {
            for (int k = 0; k < per_code; ++k) empty = empty && symbols[(code - m_min) * per_code + k] == NoSymbol;
        }
        auto lent = g_lent.find(static_cast<KeyCode>(code));
        if (empty) {
            if (lent != g_lent.end()) g_lent.erase(lent); // someone changed the map meanwhile
            m_spares.push_back(static_cast<KeyCode>(code));
            continue;
        }
        for (int level = 0; level < 4; ++level) {
            KeySym keysym = XkbKeycodeToKeysym(x.display(), static_cast<KeyCode>(code), 0, level);
            if (keysym == NoSymbol) continue;
            auto [it, added] = m_places.emplace(static_cast<std::uint32_t>(keysym), Place{static_cast<KeyCode>(code), level});
            if (!added && level < it->second.level) it->second = Place{static_cast<KeyCode>(code), level};
        }
        if (lent != g_lent.end() && lent->second.keysym != symbols[(code - m_min) * per_code]) g_lent.erase(lent);
    }
    if (symbols) XFree(symbols);
}

Keymap::~Keymap() {
    std::lock_guard lock(g_lent_mutex);
    if (!g_lent.empty()) ensure_sweeping();
}

std::optional<Keymap::Place> Keymap::find(std::uint32_t keysym) const {
    auto it = m_places.find(keysym);
    if (it == m_places.end()) return std::nullopt;
    return it->second;
}

std::optional<int> Keymap::level_of(std::uint32_t keysym) const {
    auto place = find(keysym);
    if (!place) return std::nullopt;
    return place->level;
}

KeyCode Keymap::code_of(std::uint32_t keysym) {
    KeyCode code = 0;
    if (auto it = m_lent.find(keysym); it != m_lent.end()) code = it->second;
    else if (auto place = find(keysym)) code = place->code;
    if (code != 0) {
        std::lock_guard lock(g_lent_mutex);
        if (auto lent = g_lent.find(code); lent != g_lent.end()) lent->second.used = Clock::now();
    }
    return code;
}

bool Keymap::map_spares(std::vector<std::uint32_t> const& keysyms) {
    std::vector<std::uint32_t> wanted;
    for (auto keysym : keysyms) {
        if (m_lent.contains(keysym)) continue;
        // Lent on an earlier call and still there: it types at level 0 already.
        if (auto place = find(keysym); place && place->level == 0) continue;
        if (std::find(wanted.begin(), wanted.end(), keysym) == wanted.end()) wanted.push_back(keysym);
    }
    if (wanted.empty()) return true;
    if (m_x.lost()) return false;
    std::lock_guard lock(g_lent_mutex);
    std::vector<KeyCode> free = m_spares;
    if (free.size() < wanted.size()) {
        // Take back the keycodes lent longest ago, but none this call is using.
        std::vector<std::pair<Clock::time_point, KeyCode>> oldest;
        for (auto const& [code, lent] : g_lent) {
            bool ours = false;
            for (auto const& [keysym, mine] : m_lent) ours = ours || mine == code;
            if (!ours) oldest.emplace_back(lent.used, code);
        }
        std::sort(oldest.begin(), oldest.end());
        for (auto const& [used, code] : oldest) {
            if (free.size() >= wanted.size()) break;
            m_places.erase(g_lent[code].keysym);
            g_lent.erase(code);
            free.push_back(code);
        }
        if (free.size() < wanted.size()) return false;
    }
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        KeyCode code = free[i];
        // The keysym on both levels, so Shift or Caps Lock can't turn it into another case.
        KeySym pair[2] = {wanted[i], wanted[i]};
        XChangeKeyboardMapping(m_x.display(), code, 2, pair, 1);
        m_lent.emplace(wanted[i], code);
        g_lent[code] = Lent{wanted[i], Clock::now()};
        m_spares.erase(std::remove(m_spares.begin(), m_spares.end(), code), m_spares.end());
    }
    m_x.sync();
    std::this_thread::sleep_for(MAPPED_PAUSE);
    return true;
}

} // namespace x11
