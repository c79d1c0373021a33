// The element and window tools' argument and text rules.

#include "desktop/tools/tools.h"

#include <gtest/gtest.h>

namespace {

using namespace desktop::tools;
using nlohmann::json;

TEST(ToolRules, LineBreaksAndTheirComparison) {
    struct Case {
        std::string in, out;
    };
    for (auto const& c : std::vector<Case>{{"a\r\nb", "a\nb"}, {"a\rb", "a\nb"}, {"a\r\r\nb", "a\n\nb"}, {"\r", "\n"},
                                           {"a\n\rb", "a\n\nb"}, {"", ""}, {"ñandú 😀\nlínea 2", "ñandú 😀\nlínea 2"}}) {
        EXPECT_EQ(normalize_newlines(c.in), c.out) << c.in;
    }
    EXPECT_TRUE(same_text("línea 1\r\nlínea 2", "línea 1\nlínea 2"));
    EXPECT_TRUE(same_text("a\rb", "a\r\nb"));
    EXPECT_FALSE(same_text("a\nb", "a b"));
    EXPECT_FALSE(same_text("a\n", "a"));
}

TEST(ToolRules, ButtonAndLabelArguments) {
    struct Case {
        json arguments;
        int button;
    };
    for (auto const& c : std::vector<Case>{{json::object(), 0}, {{{"button", "right"}}, 1}, {{{"button", " middle "}}, 2},
                                           {{{"button", "Right"}}, 0}, {{{"button", 1}}, 0}, {{{"button", "left"}}, 0}}) {
        EXPECT_EQ(button_arg(c.arguments), c.button) << c.arguments.dump();
    }
    EXPECT_EQ(element_label({{"element", "  el botón  "}}, "button «Guardar»"), "el botón");
    EXPECT_EQ(element_label({{"element", "   "}}, "button «Guardar»"), "button «Guardar»");
    EXPECT_EQ(element_label({{"element", 3}}, "button «Guardar»"), "button «Guardar»");
}

TEST(ToolRules, EveryNameOfTheSuperKeyIsRefused) {
    for (auto keys : {"ctrl+win+d", "meta+r", "win", "super+r", "cmd+d", "WINDOWS", "ctrl+s super", "alt + Meta + x", "super\u00a0r", "ctrl\u2003win+d"}) {
        EXPECT_TRUE(names_super_key(keys)) << keys;
    }
    for (auto keys : {"ctrl+s", "alt+f4", "enter", "", "ctrl+w", "twin+x", "f5 ctrl+shift+t"}) {
        EXPECT_FALSE(names_super_key(keys)) << keys;
    }
}

} // namespace
