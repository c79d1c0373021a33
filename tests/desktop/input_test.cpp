// Synthetic input through XTest, checked by what the GTK test application received.

// GoogleTest before the X headers: Xlib defines None and Bool as macros.
#include <gtest/gtest.h>

#include "fixtures/zoo_driver.h"

#include "desktop/win/detail/keys.h"
#include "desktop/win/win.h"


namespace {

using desktop_test::output_of;
using desktop_test::Zoo;

// Short pauses: the application's log, not the timing, is under test.
desktop::win::InputTimings const FAST{5, 5, 5};

class Input : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = Zoo::start();
        ASSERT_TRUE(started) << started.error();
        m_zoo = std::move(*started);
        m_window = m_zoo->open("normal", "Teclado");
        ASSERT_TRUE(desktop::win::focus_window(m_window));
        m_zoo->send("focus-entry");
        ASSERT_TRUE(m_zoo->wait_for([](auto const& line) { return line.contains("focused"); }));
        m_zoo->drain();
    }

    // The key events since the last call, as "+name" for a press and "-name" for a release.
    std::vector<std::string> keys() {
        std::vector<std::string> seen;
        for (auto const& line : m_zoo->drain()) {
            if (line.value("event", "") != "key") continue;
            seen.push_back((line["type"] == "press" ? "+" : "-") + line["name"].get<std::string>());
        }
        return seen;
    }

    std::string entry(std::string const& expected) { return m_zoo->entry_when(expected); }
    void clear() { m_zoo->clear_entry(); }

    std::unique_ptr<Zoo> m_zoo;
    unsigned long m_window = 0;
};

TEST_F(Input, CombinationsPressInOrderAndReleaseInReverse) {
    struct Case {
        char const* keys;
        std::vector<std::string> events;
    };
    Case const cases[] = {
        {"ctrl+shift+esc", {"+Control_L", "+Shift_L", "+Escape", "-Escape", "-Shift_L", "-Control_L"}},
        {"?", {"+Shift_L", "+question", "-question", "-Shift_L"}},
        {"shift+?", {"+Shift_L", "+question", "-question", "-Shift_L"}},
        {"Ctrl+S", {"+Control_L", "+s", "-s", "-Control_L"}},
        {"ctrl + s", {"+Control_L", "-Control_L", "+s", "-s"}},
        {"f05", {"+F5", "-F5"}},
        {"f13", {"+F13", "-F13"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.keys);
        auto sent = desktop::win::send_keys(c.keys, FAST);
        ASSERT_TRUE(sent) << sent.error();
        EXPECT_EQ(keys(), c.events);
    }
}

TEST_F(Input, UnknownKeysAreFoundBeforeAnythingIsSent) {
    struct Case {
        char const* keys;
        char const* error;
    };
    Case const cases[] = {
        {"a+b", "no conozco la tecla «a»"},
        {"ctrl+s f0", "no conozco la tecla «f0»"},
        {"f25", "no conozco la tecla «f25»"},
        {"ñ", "no conozco la tecla «ñ»"},
        {"+", "no me pasaste ninguna tecla"},
        {"", "no me pasaste ninguna tecla"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.keys);
        auto sent = desktop::win::send_keys(c.keys, FAST);
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error(), c.error);
    }
    EXPECT_EQ(keys(), std::vector<std::string>{});
}

TEST_F(Input, TypedTextReadsBackExactly) {
    struct Case {
        char const* name;
        std::string typed;
        std::string read;
    };
    std::string long_text;
    for (int i = 0; i < 61; ++i) long_text += static_cast<char>('a' + i % 26);
    Case const cases[] = {
        {"outside the keymap", "ñandú 😀", "ñandú 😀"},
        {"line breaks", "a\r\nb", "ab"},
        {"two batches", long_text, long_text},
        {"shifted and plain", "Hola, ¿qué tal? 100%", "Hola, ¿qué tal? 100%"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        auto typed = desktop::win::type_text(c.typed, FAST);
        ASSERT_TRUE(typed) << typed.error();
        EXPECT_EQ(entry(c.read), c.read);
    }
    clear();
    ASSERT_TRUE(desktop::win::type_text("a\r\nb", FAST));
    auto events = keys();
    std::vector<std::string> presses;
    for (auto const& e : events) {
        if (e.front() == '+') presses.push_back(e);
    }
    EXPECT_EQ(presses, (std::vector<std::string>{"+a", "+Return", "+b"}));
}

TEST_F(Input, LentKeycodesAreGivenBackOnceIdle) {
    x11::set_spare_idle_time(std::chrono::milliseconds(200));
    clear();
    ASSERT_TRUE(desktop::win::type_text("ж", FAST));
    EXPECT_EQ(entry("ж"), "ж");
    std::string map;
    for (int i = 0; i < 40; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        map = output_of({"xmodmap", "-pke"});
        if (map.find("Cyrillic_zhe") == std::string::npos) break;
    }
    EXPECT_EQ(map.find("Cyrillic_zhe"), std::string::npos) << "the spare keycode is still lent";
    x11::set_spare_idle_time(std::chrono::seconds(2));
}

TEST_F(Input, AltGrCharactersPressTheThirdLevel) {
    // On a Spanish layout "@" is AltGr+2: pressing the base key alone would type "2".
    output_of({"setxkbmap", "es"});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    clear();
    auto sent = desktop::win::send_keys("@", FAST);
    output_of({"setxkbmap", "us"});
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_EQ(entry("@"), "@");
}

TEST_F(Input, ClicksAndWheelReachThePoint) {
    // A window without the entry, which would keep the clicks to itself.
    unsigned long target = m_zoo->open("normal", "Ratón");
    ASSERT_TRUE(desktop::win::focus_window(target));
    m_zoo->drain();
    auto rect = desktop::win::window_rect(target);
    int x = (rect.left + rect.right) / 2, y = (rect.top + rect.bottom) / 2;
    struct Case {
        char const* name;
        int button;
        desktop::win::Clicks clicks;
        int x_button;
        int presses;
    };
    using enum desktop::win::Clicks;
    Case const cases[] = {{"left", 0, once, 1, 1}, {"right", 1, once, 3, 1}, {"middle", 2, once, 2, 1}, {"double", 0, twice, 1, 2}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(desktop::win::click_at(x, y, c.button, c.clicks));
        int presses = 0, releases = 0;
        for (auto const& line : m_zoo->drain()) {
            if (line.value("event", "") != "button") continue;
            EXPECT_EQ(line["button"], c.x_button);
            EXPECT_EQ(line["x_root"], x);
            EXPECT_EQ(line["y_root"], y);
            if (line["type"] == "press") ++presses;
            if (line["type"] == "release") ++releases;
        }
        EXPECT_EQ(presses, c.presses);
        EXPECT_EQ(releases, c.presses);
    }
    ASSERT_TRUE(desktop::win::wheel(x, y, 1));
    ASSERT_TRUE(desktop::win::wheel(x, y, -2));
    std::vector<std::string> scrolls;
    for (auto const& line : m_zoo->drain()) {
        if (line.value("event", "") == "scroll") scrolls.push_back(line["direction"]);
    }
    EXPECT_EQ(scrolls, (std::vector<std::string>{"up", "down", "down"}));
}

TEST(OnScreen, TheRootWindowIsTheScreen) {
    struct Case {
        int x, y;
        bool inside;
    };
    Case const cases[] = {{0, 0, true}, {1919, 1079, true}, {1920, 0, false}, {0, 1080, false}, {-1, 5, false}, {5, -1, false}};
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        EXPECT_EQ(desktop::win::on_screen(c.x, c.y), c.inside);
    }
}

} // namespace
