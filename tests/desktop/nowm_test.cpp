// Windows on a display without a window manager: no EWMH lists, no frames, focus by the X server alone.

// GoogleTest before the X headers: Xlib defines None and Bool as macros.
#include <gtest/gtest.h>

#include "desktop/raw_window.h"

#include "desktop/win/win.h"


namespace {

using desktop_test::RawWindow;

TEST(NoWindowManager, ListsTheTopLevelWindowsTopFirst) {
    RawWindow below(10, 10, 200, 100);
    below.set_bytes("_NET_WM_NAME", "UTF8_STRING", "Abajo");
    below.show(false);
    RawWindow above(20, 20, 200, 100);
    above.set_bytes("_NET_WM_NAME", "UTF8_STRING", "Arriba");
    above.show(false);
    RawWindow tiny(30, 30, 1, 1);
    tiny.set_bytes("_NET_WM_NAME", "UTF8_STRING", "Diminuta");
    tiny.show(false);
    RawWindow untitled(40, 40, 100, 100);
    untitled.show(false);

    auto windows = desktop::win::list_windows();
    std::vector<std::string> titles;
    for (auto const& window : windows) titles.push_back(window.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Arriba", "Abajo"}));
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[0].rect, (desktop::win::Rect{20, 20, 220, 120}));
    EXPECT_EQ(windows[0].pid, static_cast<std::uint32_t>(getpid()));
    EXPECT_EQ(desktop::win::root_of(above.id()), above.id());
}

TEST(NoWindowManager, FocusSucceedsOrSaysWhyAndReturns) {
    RawWindow window(10, 10, 200, 100);
    window.set_bytes("_NET_WM_NAME", "UTF8_STRING", "Sola");
    window.show(false);
    auto focused = desktop::win::focus_window(window.id());
    if (!focused) {
        EXPECT_EQ(focused.error(), "Linux no dejó traer esa ventana al frente (otra app tiene el foco bloqueado)");
    } else {
        EXPECT_EQ(desktop::win::foreground_window(), window.id());
        auto front = desktop::win::foreground_info();
        ASSERT_TRUE(front);
        EXPECT_EQ(front->title, "Sola");
    }
}

} // namespace
