#pragma once

// The keyboard map of an X connection: which key and level type a keysym, and the spare keycodes lent to
// characters the map lacks. Shared by the desktop tools' input and the phone's remote input.

#include "x11/x11.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace x11 {

// The keysym that types a character (U+0041 → "A", U+00F1 → "ntilde", U+1F600 → its Unicode keysym).
std::uint32_t keysym_of(char32_t character);

// The keyboard map of one connection, and the spare keycodes (those with no keysym at all) that
// characters and keys missing from it are lent to, because X11 cannot type a character by its code
// point. A lent keycode is given back only once it has gone unused for a while, by a thread of its own:
// an application reads a key with the map it fetches when it gets to the key, which may be well after
// we sent it, so giving it back at once would make the key type nothing.
class Keymap {
public:
    explicit Keymap(Connection& x);
    ~Keymap();
    Keymap(Keymap const&) = delete;
    Keymap& operator=(Keymap const&) = delete;

    struct Place {
        KeyCode code = 0;
        int level = 0;
    };
    std::optional<Place> find(std::uint32_t keysym) const;
    std::optional<int> level_of(std::uint32_t keysym) const;

    // The keycode a key is pressed with: its own, or one lent to it; 0 when neither.
    KeyCode code_of(std::uint32_t keysym);

    // Lends spare keycodes to the keysyms (those the map lacks, or reaches only on levels not pressed) and
    // waits for clients to learn the change. false when there are not enough (nothing is lent then).
    bool map_spares(std::vector<std::uint32_t> const& keysyms);

private:
    Connection& m_x;
    int m_min = 8;
    int m_max = 255;
    std::unordered_map<std::uint32_t, Place> m_places;
    std::vector<KeyCode> m_spares;
    std::unordered_map<std::uint32_t, KeyCode> m_lent; // this call's, level 0 only
};

// How long a lent keycode stays unused before it is given back (a parameter for tests).
void set_spare_idle_time(std::chrono::milliseconds idle);

} // namespace x11
