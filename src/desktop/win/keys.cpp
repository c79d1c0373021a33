#include "desktop/win/detail/keys.h"
#include "desktop/win/texts.h"
#include "desktop/win/win.h"

#include "base/text.h"

#include <fmt/format.h>
#include <glib.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <mutex>
#include <chrono>
#include <thread>

namespace desktop::win {
namespace {

struct Named {
    char const* name;
    std::uint32_t keysym;
};

constexpr Named KEY_TABLE[] = {
    {"enter", XK_Return},     {"return", XK_Return},     {"tab", XK_Tab},
    {"esc", XK_Escape},       {"escape", XK_Escape},     {"space", XK_space},
    {"espacio", XK_space},    {"backspace", XK_BackSpace}, {"retroceso", XK_BackSpace},
    {"delete", XK_Delete},    {"del", XK_Delete},        {"supr", XK_Delete},
    {"suprimir", XK_Delete},  {"insert", XK_Insert},     {"ins", XK_Insert},
    {"home", XK_Home},        {"inicio", XK_Home},       {"end", XK_End},
    {"fin", XK_End},          {"pageup", XK_Prior},      {"pgup", XK_Prior},
    {"pagedown", XK_Next},    {"pgdn", XK_Next},         {"up", XK_Up},
    {"arrowup", XK_Up},       {"arriba", XK_Up},         {"down", XK_Down},
    {"arrowdown", XK_Down},   {"abajo", XK_Down},        {"left", XK_Left},
    {"arrowleft", XK_Left},   {"izquierda", XK_Left},    {"right", XK_Right},
    {"arrowright", XK_Right}, {"derecha", XK_Right},     {"ctrl", XK_Control_L},
    {"ctl", XK_Control_L},    {"control", XK_Control_L}, {"alt", XK_Alt_L},
    {"shift", XK_Shift_L},    {"mayus", XK_Shift_L},     {"win", XK_Super_L},
    {"windows", XK_Super_L},  {"cmd", XK_Super_L},       {"meta", XK_Super_L},
    {"super", XK_Super_L},    {"menu", XK_Menu},         {"apps", XK_Menu},
    {"contextmenu", XK_Menu}, {"prtsc", XK_Print},       {"printscreen", XK_Print},
    {"capslock", XK_Caps_Lock},
};

// The code point of a text that is exactly one character, else none.
std::optional<char32_t> single_character(std::string_view text) {
    if (text.empty() || !g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::nullopt;
    if (g_utf8_strlen(text.data(), static_cast<gssize>(text.size())) != 1) return std::nullopt;
    return static_cast<char32_t>(g_utf8_get_char(text.data()));
}

} // namespace

std::vector<std::string> split_keys(std::string_view combination) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= combination.size()) {
        auto plus = combination.find('+', start);
        std::string_view piece = combination.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
        std::string part = base::lower_case(base::trim(piece));
        if (!part.empty()) parts.push_back(std::move(part));
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    return parts;
}

std::optional<Key> key_code(std::string_view name) {
    for (auto const& entry : KEY_TABLE) {
        if (name == entry.name) return Key{entry.keysym};
    }
    if (name.size() < 2 || name.front() != 'f') return std::nullopt;
    std::string_view digits = name.substr(1);
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint16_t number = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    if (number < 1 || number > 24) return std::nullopt;
    return Key{static_cast<std::uint32_t>(XK_F1 + number - 1)};
}

namespace detail {

Result<std::vector<Combination>> parse_keys(std::string_view text, LevelOf const& level_of) {
    std::vector<Combination> combinations;
    auto unknown = [](std::string const& part) { return fail(fmt::format(fmt::runtime(text::UNKNOWN_KEY), part)); };
    std::string collapsed = base::collapse_white_space(text);
    std::string_view rest = collapsed;
    while (!rest.empty()) {
        auto space = rest.find(' ');
        std::string_view piece = rest.substr(0, space);
        rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
        auto parts = split_keys(piece);
        if (parts.empty()) continue;
        Combination combination;
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            auto key = key_code(parts[i]);
            if (!key) return unknown(parts[i]);
            combination.modifiers.push_back(key->keysym);
        }
        std::string const& last = parts.back();
        if (auto key = key_code(last)) {
            combination.key = key->keysym;
        } else {
            auto character = single_character(last);
            if (!character || *character > 0xFFFF) return unknown(last);
            std::uint32_t keysym = x11::keysym_of(*character);
            auto level = level_of(keysym);
            if (!level) return unknown(last);
            auto add = [&](std::uint32_t modifier) {
                for (auto held : combination.modifiers) {
                    if (held == modifier) return;
                }
                combination.modifiers.push_back(modifier);
            };
            // Level 2 and 3 are the AltGr levels: without AltGr the base key would type another character.
            if (*level >= 2) add(XK_ISO_Level3_Shift);
            if (*level == 1 || *level == 3) add(XK_Shift_L);
            combination.key = keysym;
        }
        combinations.push_back(std::move(combination));
    }
    if (combinations.empty()) return fail(text::NO_KEYS);
    return combinations;
}

} // namespace detail
} // namespace desktop::win
