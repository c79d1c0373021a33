// Key names and combinations, parsed against a keyboard map given by the test.

// GoogleTest before the X headers: Xlib defines None and Bool as macros.
#include <gtest/gtest.h>

#include "desktop/win/detail/keys.h"
#include "desktop/win/win.h"

#include <X11/keysym.h>

#include <map>

namespace {

using desktop::win::detail::Combination;
using desktop::win::detail::parse_keys;

TEST(Keys, NamesAndFunctionKeys) {
    struct Case {
        char const* name;
        std::optional<std::uint32_t> keysym;
    };
    Case const cases[] = {
        {"enter", XK_Return}, {"esc", XK_Escape},     {"supr", XK_Delete},  {"pgdn", XK_Next},    {"arriba", XK_Up},
        {"ctl", XK_Control_L}, {"mayus", XK_Shift_L}, {"cmd", XK_Super_L},  {"apps", XK_Menu},    {"prtsc", XK_Print},
        {"capslock", XK_Caps_Lock}, {"f1", XK_F1},    {"f05", XK_F5},       {"f+5", XK_F5},       {"f24", XK_F24},
        {"f13", XK_F13},      {"f0", std::nullopt},   {"f25", std::nullopt}, {"f", std::nullopt}, {"f65541", std::nullopt},
        {"f-1", std::nullopt}, {"f++5", std::nullopt}, {"F5", std::nullopt}, {"a", std::nullopt},  {"Enter", std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto key = desktop::win::key_code(c.name);
        ASSERT_EQ(key.has_value(), c.keysym.has_value());
        if (key) {
            EXPECT_EQ(key->keysym, *c.keysym);
        }
    }
}

TEST(Keys, SplitTrimsAndLowersEachPart) {
    EXPECT_EQ(desktop::win::split_keys(" Ctrl + SHIFT+ s "), (std::vector<std::string>{"ctrl", "shift", "s"}));
    EXPECT_EQ(desktop::win::split_keys("+"), std::vector<std::string>{});
    EXPECT_EQ(desktop::win::split_keys("+f5"), std::vector<std::string>{"f5"});
    EXPECT_EQ(desktop::win::split_keys("Ñ"), std::vector<std::string>{"ñ"});
}

TEST(Keys, CombinationsTakeTheLevelsOfTheMap) {
    // A Spanish-like map: "2" plain, "?" with Shift, "@" with AltGr, "ω" with AltGr and Shift.
    std::map<std::uint32_t, int> levels = {{'s', 0}, {'2', 0}, {'?', 1}, {'@', 2}, {XK_Greek_omega, 3}};
    auto level_of = [&](std::uint32_t keysym) -> std::optional<int> {
        auto it = levels.find(keysym);
        if (it == levels.end()) return std::nullopt;
        return it->second;
    };
    struct Case {
        char const* text;
        std::vector<Combination> combinations;
    };
    Case const cases[] = {
        {"ctrl+shift+esc", {{{XK_Control_L, XK_Shift_L}, XK_Escape}}},
        {"?", {{{XK_Shift_L}, '?'}}},
        {"shift+?", {{{XK_Shift_L}, '?'}}},
        {"@", {{{XK_ISO_Level3_Shift}, '@'}}},
        {"ctrl+@", {{{XK_Control_L, XK_ISO_Level3_Shift}, '@'}}},
        {"Ω", {{{XK_ISO_Level3_Shift, XK_Shift_L}, XK_Greek_omega}}},
        {"ctrl + s", {{{}, XK_Control_L}, {{}, 's'}}},
        {"  ctrl+S\tenter ", {{{XK_Control_L}, 's'}, {{}, XK_Return}}},
        {"esc+f13", {{{XK_Escape}, XK_F13}}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_keys(c.text, level_of);
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(*parsed, c.combinations);
    }
    struct Bad {
        char const* text;
        char const* error;
    };
    Bad const bad[] = {
        {"a+b", "no conozco la tecla «a»"}, {"ñ", "no conozco la tecla «ñ»"}, {"ab", "no conozco la tecla «ab»"},
        {"😀", "no conozco la tecla «😀»"}, {"+", "no me pasaste ninguna tecla"}, {"", "no me pasaste ninguna tecla"},
        {" + + ", "no me pasaste ninguna tecla"}, {"s f0", "no conozco la tecla «f0»"},
    };
    for (auto const& c : bad) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_keys(c.text, level_of);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error(), c.error);
    }
}

TEST(Keys, CharactersHaveTheirKeysyms) {
    EXPECT_EQ(x11::keysym_of(U'a'), static_cast<std::uint32_t>(XK_a));
    EXPECT_EQ(x11::keysym_of(U'ñ'), static_cast<std::uint32_t>(XK_ntilde));
    EXPECT_EQ(x11::keysym_of(U'€'), static_cast<std::uint32_t>(XK_EuroSign));
    EXPECT_EQ(x11::keysym_of(U'😀'), 0x0101F600u);
}

} // namespace
