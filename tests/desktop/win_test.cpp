// Window records, focus, closing and opening on a desktop of its own (tests/desktop-session.sh, openbox).

// GoogleTest before the X headers: Xlib defines None and Bool as macros.
#include <gtest/gtest.h>

#include "desktop/raw_window.h"
#include "fixtures/zoo_driver.h"

#include "desktop/win/win.h"

#include "base/text.h"


#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using desktop::win::WindowInfo;
using desktop_test::output_of;
using desktop_test::RawWindow;
using desktop_test::Zoo;

std::optional<WindowInfo> listed(std::vector<WindowInfo> const& windows, unsigned long id) {
    for (auto const& window : windows) {
        if (window.hwnd == id) return window;
    }
    return std::nullopt;
}

// xwininfo as an independent observer: the client area in root coordinates.
desktop::win::Rect client_geometry(unsigned long id) {
    std::istringstream lines(output_of({"xwininfo", "-id", std::to_string(id)}));
    std::map<std::string, int> values;
    std::string line;
    while (std::getline(lines, line)) {
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        auto name = std::string(base::trim(line.substr(0, colon)));
        try {
            values[name] = std::stoi(line.substr(colon + 1));
        } catch (...) {
        }
    }
    int x = values["Absolute upper-left X"], y = values["Absolute upper-left Y"];
    return {x, y, x + values["Width"], y + values["Height"]};
}

unsigned long active_window() {
    auto text = output_of({"xdotool", "getactivewindow"});
    return text.empty() ? 0 : std::stoul(text);
}

TEST(Windows, ListsWhatATaskbarWouldShow) {
    auto started = Zoo::start();
    ASSERT_TRUE(started) << started.error();
    auto& zoo = *started;
    unsigned long normal = zoo->open("normal", "Ventana normal");
    unsigned long minimized = zoo->open("minimized", "Ventana minimizada");
    unsigned long hidden[] = {zoo->open("utility", "Herramienta"), zoo->open("dock", "Barra"),
                              zoo->open("skip-taskbar", "Sin tarea"), zoo->open("workspace2", "Otro escritorio")};
    unsigned long last = zoo->open("normal", "Arriba de todo");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    auto windows = desktop::win::list_windows();
    auto shown = listed(windows, normal);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->title, "Ventana normal");
    EXPECT_EQ(shown->process, "zoo_app");
    EXPECT_EQ(shown->pid, static_cast<std::uint32_t>(zoo->pid()));
    EXPECT_EQ(shown->class_name, "Zoo_app");
    EXPECT_FALSE(shown->minimized);
    auto iconic = listed(windows, minimized);
    ASSERT_TRUE(iconic) << "a minimised window is listed";
    EXPECT_TRUE(iconic->minimized);
    for (unsigned long id : hidden) EXPECT_FALSE(listed(windows, id)) << id;
    // Top of the stacking order first; the flag follows the active window.
    ASSERT_FALSE(windows.empty());
    EXPECT_EQ(windows.front().hwnd, last);
    EXPECT_TRUE(windows.front().foreground);
    EXPECT_EQ(desktop::win::foreground_info()->hwnd, last);
    EXPECT_FALSE(shown->foreground);
}

TEST(Windows, TitlesAreDecodedAndCut) {
    struct Case {
        char const* name;
        char const* property;
        char const* type;
        std::string bytes;
        std::string title;
    };
    std::string emoji = "\xF0\x9F\x98\x80";
    std::string emoji_title, emoji_kept;
    for (int i = 0; i < 300; ++i) emoji_title += emoji;
    for (int i = 0; i < 255; ++i) emoji_kept += emoji;
    Case const cases[] = {
        {"Latin-1 WM_NAME", "WM_NAME", "STRING", "Caf\xE9", "Caf\xC3\xA9"},
        {"bad UTF-8", "_NET_WM_NAME", "UTF8_STRING", "ab\xFF" "cd", "ab\xEF\xBF\xBD" "cd"},
        {"600 characters", "_NET_WM_NAME", "UTF8_STRING", std::string(600, 'x'), std::string(511, 'x')},
        {"emoji never halved", "_NET_WM_NAME", "UTF8_STRING", emoji_title, emoji_kept},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        RawWindow window(50, 50, 200, 100);
        window.set_bytes(c.property, c.type, c.bytes);
        window.show();
        auto info = desktop::win::window_info(window.id(), 0);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->title, c.title);
    }
}

TEST(Windows, RectIsTheVisibleFrame) {
    // A decorated window: the frame adds a title bar above the client.
    auto started = Zoo::start();
    ASSERT_TRUE(started) << started.error();
    auto& zoo = *started;
    unsigned long framed = zoo->open("normal", "Con marco");
    auto client = client_geometry(framed);
    auto rect = desktop::win::window_rect(framed);
    EXPECT_LT(rect.top, client.top);
    EXPECT_LE(rect.left, client.left);
    EXPECT_GE(rect.right, client.right);
    EXPECT_GE(rect.bottom, client.bottom);

    // Client-side decorations: no WM frame, and the shadow GTK reports is not part of the window.
    RawWindow csd(100, 100, 300, 200);
    csd.set_bytes("_NET_WM_NAME", "UTF8_STRING", "Sombra");
    csd.set_cardinals("_MOTIF_WM_HINTS", {2, 0, 0, 0, 0}, "_MOTIF_WM_HINTS");
    csd.set_cardinals("_GTK_FRAME_EXTENTS", {10, 20, 30, 40});
    csd.show();
    auto outer = client_geometry(csd.id());
    desktop::win::Rect visible{outer.left + 10, outer.top + 30, outer.right - 20, outer.bottom - 40};
    EXPECT_EQ(desktop::win::window_rect(csd.id()), visible);
    EXPECT_EQ(desktop::win::window_info(csd.id(), 0)->rect, visible);

    // A GTK window with a header bar (no compositor here: no shadow) is its own frame.
    unsigned long gtk_csd = zoo->open("csd", "Barra propia");
    EXPECT_EQ(desktop::win::window_rect(gtk_csd), client_geometry(gtk_csd));
}

TEST(Windows, RootOfAnyPartIsTheClient) {
    auto started = Zoo::start();
    ASSERT_TRUE(started) << started.error();
    auto& zoo = *started;
    unsigned long client = zoo->open("normal", "Raíz");
    Display* display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    ASSERT_TRUE(XQueryTree(display, client, &root, &parent, &children, &count));
    if (children) XFree(children);
    XCloseDisplay(display);
    ASSERT_NE(parent, root) << "openbox frames the client";
    EXPECT_EQ(desktop::win::root_of(parent), client);
    EXPECT_EQ(desktop::win::root_of(client), client);
    EXPECT_EQ(desktop::win::root_of(0), 0u);
}

TEST(Windows, AWindowThatIsGoneGivesItsTextAndNoXError) {
    RawWindow window(10, 10, 100, 100);
    window.set_bytes("_NET_WM_NAME", "UTF8_STRING", "Efímera");
    window.show();
    unsigned long id = window.id();
    window.destroy();

    // Everything Xlib would print goes to stderr: nothing may come.
    int saved = dup(2);
    char path[] = "/tmp/pm-stderr-XXXXXX";
    int capture = mkstemp(path);
    dup2(capture, 2);
    EXPECT_FALSE(desktop::win::is_window(id));
    EXPECT_FALSE(desktop::win::window_info(id, 0));
    EXPECT_EQ(desktop::win::window_rect(id), desktop::win::Rect{});
    auto focused = desktop::win::focus_window(id);
    auto closed = desktop::win::close_window(id);
    EXPECT_EQ(desktop::win::root_of(id), 0u);
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    close(capture);
    std::ifstream in(path);
    std::string printed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path);
    ASSERT_FALSE(focused);
    EXPECT_EQ(focused.error(), "esa ventana ya no existe");
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error(), "esa ventana ya no existe");
    EXPECT_EQ(printed, "");
}

TEST(Windows, FocusBringsAMinimisedWindowToTheFront) {
    auto started = Zoo::start();
    ASSERT_TRUE(started) << started.error();
    auto& zoo = *started;
    unsigned long minimized = zoo->open("minimized", "Escondida");
    unsigned long other = zoo->open("normal", "Delante");
    // The window manager activates a window it has just mapped in its own time.
    for (int i = 0; i < 500 && active_window() != other; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(active_window(), other);
    auto focused = desktop::win::focus_window(minimized);
    ASSERT_TRUE(focused) << focused.error();
    EXPECT_EQ(active_window(), minimized);
    auto info = desktop::win::window_info(minimized, desktop::win::foreground_window());
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->minimized);
    EXPECT_TRUE(info->foreground);
    // Already in front: success again.
    EXPECT_TRUE(desktop::win::focus_window(minimized));
}

TEST(Windows, CloseAsksTheApplicationAndNeverForces) {
    RawWindow polite(10, 10, 100, 100);
    polite.set_bytes("_NET_WM_NAME", "UTF8_STRING", "Cortés");
    polite.show();
    auto asked = desktop::win::close_window(polite.id());
    ASSERT_TRUE(asked) << asked.error();
    EXPECT_TRUE(*asked);
    EXPECT_TRUE(polite.got_delete_request());
    EXPECT_TRUE(desktop::win::is_window(polite.id()));

    // A window that takes no close request would be killed by the window manager: it gets none.
    RawWindow stubborn(10, 10, 100, 100);
    stubborn.set_no_delete();
    stubborn.set_bytes("_NET_WM_NAME", "UTF8_STRING", "Terca");
    stubborn.show();
    auto refused = desktop::win::close_window(stubborn.id());
    ASSERT_TRUE(refused);
    EXPECT_FALSE(*refused);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(desktop::win::is_window(stubborn.id()));
}

TEST(Windows, ProcessNameIsTheExecutablesBasename) {
    EXPECT_EQ(desktop::win::process_name(static_cast<std::uint32_t>(getpid())), "desktop_win_tests");
    EXPECT_EQ(desktop::win::process_name(0), "");
    EXPECT_EQ(desktop::win::process_name(0x7FFFFFF0), "");

    // A program whose file was deleted while it runs keeps its name, without " (deleted)".
    auto folder = std::filesystem::temp_directory_path() / ("pm-exe-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    auto copy = folder / "durmiente";
    std::filesystem::copy_file("/bin/sleep", copy);
    proc::SpawnOptions options;
    options.program = copy.string();
    options.args = {"10"};
    auto sleeper = proc::Process::spawn(options);
    ASSERT_TRUE(sleeper);
    std::filesystem::remove_all(folder);
    EXPECT_EQ(desktop::win::process_name(static_cast<std::uint32_t>((*sleeper)->pid())), "durmiente");
}

TEST(Windows, ShellOpenNamesAMissingTargetAndNeverRunsAShell) {
    for (std::string target : {"/no/such/file-pm", "no-such-program-pm"}) {
        SCOPED_TRACE(target);
        auto opened = desktop::win::shell_open(target, "");
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), "Linux no pudo abrir «" + target + "» (código 2)");
    }

    auto folder = std::filesystem::temp_directory_path() / ("pm-open-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    auto out = folder / "args.txt";
    auto marker = folder / "ran";
    std::string args = "'" + out.string() + "' \"a b\" 'c;d' '$(touch " + marker.string() + ")' ; touch " + marker.string();
    auto opened = desktop::win::shell_open(PM_WRITE_ARGS, args);
    ASSERT_TRUE(opened) << opened.error();
    for (int i = 0; i < 100 && !std::filesystem::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::ifstream in(out);
    std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, "a b\nc;d\n$(touch " + marker.string() + ")\n;\ntouch\n" + marker.string() + "\n");
    EXPECT_FALSE(std::filesystem::exists(marker));
    std::filesystem::remove_all(folder);
}

} // namespace
