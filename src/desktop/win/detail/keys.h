#pragma once

// Key combinations parsed into keysyms, before anything is sent (the keyboard map they are sent with is x11::Keymap).

#include "base/result.h"
#include "x11/keymap.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace desktop::win::detail {

using x11::Connection;

struct Combination {
    std::vector<std::uint32_t> modifiers; // keysyms, held in this order
    std::uint32_t key = 0;
    bool operator==(Combination const&) const = default;
};

// The shift level (0 to 3 of the first group) at which the current map reaches a keysym; none when the
// map lacks it.
using LevelOf = std::function<std::optional<int>(std::uint32_t keysym)>;

// "ctrl+shift+esc ?" into combinations. A single character as the last part is looked up in the map:
// level 1 adds Shift, level 2 AltGr (ISO_Level3_Shift), level 3 both; a character the map lacks, and any
// unknown name, fails with "no conozco la tecla «{}»"; nothing at all with "no me pasaste ninguna tecla".
Result<std::vector<Combination>> parse_keys(std::string_view text, LevelOf const& level_of);

} // namespace desktop::win::detail
