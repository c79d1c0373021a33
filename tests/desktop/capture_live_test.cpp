// Still captures on a desktop of its own (tests/desktop-session.sh), run once as the session starts and
// once under a compositing manager (PM_CAPTURE_COMPOSITOR=1 starts xcompmgr): the screen, windows covered,
// beyond an edge, dark, gone, minimised, tiny or off the screen; the screenshot tool and clicks by picture
// coordinates on the GTK test app; the phone's window list and still picture through the real phone server.

// GoogleTest before the X headers: Xlib defines None and Bool as macros.
#include <gtest/gtest.h>

#include "base/base64.h"
#include "desktop/tools/texts.h"
#include "desktop/tools/tools.h"
#include "desktop/win/capture.h"
#include "desktop/win/texts.h"
#include "fixtures/zoo_driver.h"
#include "machine/child.h"
#include "remote/remote_fixture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fmt/format.h>
#include <turbojpeg.h>

#include <cmath>
#include <functional>
#include <thread>

namespace {

using desktop_test::Zoo;
using nlohmann::json;
using namespace std::chrono_literals;
namespace win = desktop::win;
namespace tools = desktop::tools;

bool composited() {
    char const* value = std::getenv("PM_CAPTURE_COMPOSITOR");
    return value && std::string(value) == "1";
}

bool eventually(std::function<bool()> const& probe, std::chrono::milliseconds limit = 10s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!probe()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

struct Display_ {
    Display* d = XOpenDisplay(nullptr);
    ~Display_() {
        if (d) XCloseDisplay(d);
    }
};

std::pair<int, int> root_size() {
    Display_ x;
    return {DisplayWidth(x.d, DefaultScreen(x.d)), DisplayHeight(x.d, DefaultScreen(x.d))};
}

// xcompmgr for the whole program when asked, ready once it owns the compositing manager selection.
class Compositor : public ::testing::Environment {
public:
    void SetUp() override {
        if (!composited()) return;
        m_child = std::make_unique<machine_test::Child>(std::vector<std::string>{"/usr/bin/xcompmgr"});
        Display_ x;
        Atom selection = XInternAtom(x.d, fmt::format("_NET_WM_CM_S{}", DefaultScreen(x.d)).c_str(), False);
        ASSERT_TRUE(eventually([&] { return XGetSelectionOwner(x.d, selection) != 0; })) << "xcompmgr did not start";
    }
    void TearDown() override { m_child.reset(); }

private:
    std::unique_ptr<machine_test::Child> m_child;
};

auto* const compositor = ::testing::AddGlobalTestEnvironment(new Compositor);

// A plain window placed by the test (override-redirect: no window manager moves or frames it), painted
// with one colour.
class Solid {
public:
    Solid(int x, int y, int width, int height, unsigned long pixel) {
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixel = pixel;
        m_window = XCreateWindow(m_x.d, DefaultRootWindow(m_x.d), x, y, unsigned(width), unsigned(height), 0, CopyFromParent,
                                 InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
        XMapRaised(m_x.d, m_window);
        XSync(m_x.d, False);
    }
    ~Solid() { destroy(); }
    void destroy() {
        if (!m_window) return;
        XDestroyWindow(m_x.d, m_window);
        XSync(m_x.d, False);
        m_window = 0;
    }
    unsigned long id() const { return m_window; }

private:
    Display_ m_x;
    Window m_window = 0;
};

struct Bgr {
    int b, g, r;
    bool operator==(Bgr const&) const = default;
};

Bgr pixel_at(win::Capture const& capture, std::uint32_t x, std::uint32_t y) {
    auto const* p = capture.pixels.data() + (std::size_t(y) * capture.width + x) * 4;
    return {p[0], p[1], p[2]};
}

std::string describe(Result<win::Capture> const& capture) {
    if (!capture) return "ERROR " + capture.error();
    return fmt::format("{}x{} at ({}, {})", capture->width, capture->height, capture->x, capture->y);
}

// A capture once it satisfies `probe` (the compositor paints new windows a moment later), else the last.
Result<win::Capture> capture_until(std::function<Result<win::Capture>()> const& take,
                                   std::function<bool(Result<win::Capture> const&)> const& probe) {
    Result<win::Capture> capture = take();
    eventually([&] {
        capture = take();
        return probe(capture);
    });
    return capture;
}

TEST(ScreenCapture, IsTheWholeRootAndReducesToTheLongestSide) {
    auto [width, height] = root_size();
    auto capture = win::capture_screen();
    ASSERT_TRUE(capture) << capture.error();
    EXPECT_EQ(capture->x, 0);
    EXPECT_EQ(capture->y, 0);
    EXPECT_EQ(capture->width, std::uint32_t(width));
    EXPECT_EQ(capture->height, std::uint32_t(height));
    EXPECT_EQ(capture->pixels.size(), std::size_t(width) * height * 4);
    auto encoded = win::encode_capture(*capture, 1280, 75);
    ASSERT_TRUE(encoded) << encoded.error();
    EXPECT_EQ(encoded->width, 1280u);
    EXPECT_EQ(encoded->height, std::uint32_t(std::lround(height * 1280.0 / width)));
    EXPECT_DOUBLE_EQ(encoded->scale, 1280.0 / width);
}

TEST(ScreenCapture, ABlackScreenIsRefused) {
    auto [width, height] = root_size();
    Solid black(0, 0, width, height, 0);
    auto capture = capture_until(win::capture_screen, [](auto const& c) { return !c; });
    EXPECT_EQ(describe(capture), std::string("ERROR ") + win::text::DARK_CAPTURE);
}

TEST(WindowCapture, CoveredPartsShowTheWindowOnlyUnderACompositor) {
    auto started = Zoo::start({"pattern", "640x360+200+200"});
    ASSERT_TRUE(started) << started.error();
    auto zoo = std::move(*started);
    auto opened = zoo->wait_for([](json const& line) { return line.value("opened", "") == "pattern"; });
    ASSERT_TRUE(opened);
    zoo->send("still");
    auto id = (*opened)["xid"].get<unsigned long>();
    auto frame = win::window_rect(id);
    // The third bar (cyan) covered by a white window.
    Solid cover(frame.left + 160, frame.top, 80, 100, 0xFFFFFF);
    Bgr const cyan{255, 255, 0}, white{255, 255, 255};
    Bgr const want = composited() ? cyan : white;
    // Until the pattern has painted its uncovered bars too: the cover alone makes the third one white.
    auto capture = capture_until([&] { return win::capture_window(id); }, [&](auto const& c) {
        return c && c->width == 640 && pixel_at(*c, 200, 50) == want && pixel_at(*c, 40, 50) == white
            && pixel_at(*c, 440, 50) == Bgr{0, 0, 255};
    });
    ASSERT_TRUE(capture) << capture.error();
    EXPECT_EQ(capture->x, frame.left);
    EXPECT_EQ(capture->y, frame.top);
    EXPECT_EQ(capture->width, 640u);
    EXPECT_EQ(capture->height, 360u);
    EXPECT_EQ(pixel_at(*capture, 200, 50), want) << "the covered bar";
    EXPECT_EQ(pixel_at(*capture, 40, 50), white) << "the first bar";
    EXPECT_EQ(pixel_at(*capture, 440, 50), (Bgr{0, 0, 255})) << "the red bar";
}

TEST(WindowCapture, BeyondTheLeftEdgeAndDarkPrints) {
    struct Case {
        char const* name;
        unsigned long pixel;
        bool whole_window; // the window's own pixels, else the screen's at its place
    } const cases[] = {
        {"white", 0xFFFFFF, composited()},
        // A dark print is not taken: the screen copy is, and its position is the copied area's.
        {"black", 0x000000, false},
    };
    for (auto const& c : cases) {
        Solid window(-100, 120, 300, 200, c.pixel);
        auto capture = capture_until([&] { return win::capture_window(window.id()); },
                                     [&](auto const& got) { return got && pixel_at(*got, got->width - 1, 0).b == int(c.pixel & 0xFF); });
        ASSERT_TRUE(capture) << c.name << ": " << capture.error();
        EXPECT_EQ(describe(capture), c.whole_window ? "300x200 at (-100, 120)" : "200x200 at (0, 120)") << c.name;
    }
}

TEST(WindowCapture, Refusals) {
    auto started = Zoo::start();
    ASSERT_TRUE(started) << started.error();
    auto zoo = std::move(*started);
    auto minimised = zoo->open("minimized", "Minimizada");
    ASSERT_NE(minimised, 0u);
    Solid tiny(300, 300, 1, 1, 0xFFFFFF);
    Solid gone(300, 300, 50, 50, 0xFFFFFF);
    auto gone_id = gone.id();
    gone.destroy();
    Solid far(5000, 5000, 100, 80, 0xFFFFFF);
    struct Case {
        char const* name;
        unsigned long id;
        std::string want;
    } const cases[] = {
        {"minimised", minimised, std::string("ERROR ") + win::text::MINIMIZED},
        {"1 pixel", tiny.id(), std::string("ERROR ") + win::text::NO_VISIBLE_SIZE},
        {"gone", gone_id, std::string("ERROR ") + win::text::WINDOW_GONE},
        {"no id", 0, std::string("ERROR ") + win::text::WINDOW_GONE},
        // A compositing manager keeps the pixels of a window off the screen, as a window's own print does.
        {"off the screen", far.id(), composited() ? "100x80 at (5000, 5000)" : std::string("ERROR ") + win::text::OFF_SCREEN},
    };
    for (auto const& c : cases) {
        auto capture = capture_until([&] { return win::capture_window(c.id); }, [&](auto const& got) { return describe(got) == c.want; });
        EXPECT_EQ(describe(capture), c.want) << c.name;
    }
}

// A JPEG's size as libturbojpeg reads it (0 x 0 when it can't).
std::pair<int, int> jpeg_size(std::string const& body) {
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    tjhandle handle = tjInitDecompress();
    tjDecompressHeader3(handle, reinterpret_cast<unsigned char const*>(body.data()), body.size(), &width, &height, &subsampling,
                        &colorspace);
    tjDestroy(handle);
    return {width, height};
}

// The screenshot tool's two items: the JPEG (decoded) and the text.
struct Shot {
    int width = 0, height = 0;
    std::string text;
};

Shot read_shot(tools::Outcome const& outcome) {
    Shot shot;
    auto const& content = outcome.result["content"];
    EXPECT_EQ(outcome.result["isError"], false);
    EXPECT_EQ(content.size(), 2u);
    EXPECT_EQ(content[0]["type"], "image");
    EXPECT_EQ(content[0]["mimeType"], "image/jpeg");
    auto bytes = base::unbase64(content[0]["data"].get<std::string>());
    EXPECT_TRUE(bytes) << "not padded standard base64";
    if (bytes) std::tie(shot.width, shot.height) = jpeg_size(*bytes);
    EXPECT_EQ(content[1]["type"], "text");
    shot.text = content[1].value("text", "");
    return shot;
}

std::string text_of(Result<tools::Outcome> const& outcome) {
    if (!outcome) return "ERROR " + outcome.error();
    return outcome->result["content"].back()["text"].get<std::string>();
}

// One test app for the suite: a client that comes after another may be given the same window ids, and
// the table of last screenshots keeps an entry until that id is photographed again.
class Screenshots : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto started = Zoo::start();
        ASSERT_TRUE(started) << started.error();
        zoo = std::move(*started).release();
    }
    static void TearDownTestSuite() {
        delete zoo;
        zoo = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(zoo); }

    std::optional<json> button(std::chrono::milliseconds wait = 5s) {
        return zoo->wait_for([](json const& line) { return line.value("event", "") == "button" && line.value("type", "") == "press"; },
                             wait);
    }

    static inline Zoo* zoo = nullptr;
};

TEST_F(Screenshots, AWindowsPictureAndAClickAtAPointOfItOnTheCanvas) {
    auto opened = zoo->open_line("forms-full", "Pantalla");
    ASSERT_TRUE(opened);
    auto id = (*opened)["xid"].get<unsigned long>();
    auto canvas = (*opened)["child"].get<unsigned long>();
    auto [width, height] = root_size();
    ASSERT_TRUE(eventually([&] { return win::window_rect(id) == win::Rect{0, 0, width, height}; })) << "not full screen";
    auto window = fmt::format("w{}", id);

    auto got = tools::screenshot({{"window", window}});
    ASSERT_TRUE(got) << got.error();
    auto shot = read_shot(*got);
    int const want_height = int(std::lround(height * 1280.0 / width));
    EXPECT_EQ(shot.width, 1280);
    EXPECT_EQ(shot.height, want_height);
    EXPECT_EQ(shot.text, fmt::format("Captura de «Pantalla» (1280x{} px). Para click_xy usá coordenadas de esta imagen.", want_height));
    EXPECT_EQ(got->summary, "capturó «Pantalla»");
    double const scale = 1280.0 / width;
    if (width == 2560) {
        EXPECT_DOUBLE_EQ(scale, 0.5);
    }

    // The canvas's middle, in root coordinates, then in the picture's.
    Display_ x;
    int cx = 0, cy = 0;
    Window child = 0;
    ASSERT_TRUE(XTranslateCoordinates(x.d, canvas, DefaultRootWindow(x.d), 120, 40, &cx, &cy, &child));
    long ix = long(cx * scale), iy = long(cy * scale);
    zoo->drain(200ms);
    auto clicked = tools::click_xy({{"window", window}, {"x", ix}, {"y", iy}, {"element", "el lienzo"}});
    EXPECT_TRUE(text_of(clicked).starts_with("Clic por coordenadas en el lienzo.\n\nVentana w")) << text_of(clicked);
    auto press = button();
    ASSERT_TRUE(press) << "the application got no click";
    EXPECT_EQ((*press)["button"], 1);
    EXPECT_EQ((*press)["x_root"], std::lround(ix / scale));
    EXPECT_EQ((*press)["y_root"], std::lround(iy / scale));
    EXPECT_EQ(clicked->summary, "clic en el lienzo · Pantalla");
    zoo->send(fmt::format("close {}", id));
}

TEST_F(Screenshots, ClickXyRefusals) {
    auto id = zoo->open("forms", "Formulario");
    ASSERT_NE(id, 0u);
    auto window = fmt::format("w{}", id);
    // A picture of the whole screen is kept under its own key, never a window's.
    auto whole = tools::screenshot(json::object());
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_TRUE(read_shot(*whole).text.ends_with(" con window vacío no se puede: capturá una ventana.")) << read_shot(*whole).text;
    EXPECT_EQ(text_of(tools::click_xy({{"window", window}, {"x", 10}, {"y", 10}})),
              std::string("ERROR ") + tools::text::SCREENSHOT_FIRST);

    ASSERT_TRUE(tools::screenshot({{"window", window}}));
    auto const before = win::window_rect(id);
    struct Case {
        json arguments;
        std::string want;
    } const cases[] = {
        {{{"y", 5}}, "ERROR faltan x e y"},
        {{{"x", "10"}, {"y", 5}}, "ERROR faltan x e y"},
        {{{"x", 10}, {"y", nullptr}}, "ERROR faltan x e y"},
        {{{"x", 5000.0}, {"y", 5}}, "ERROR (5000, 5) cae fuera de la ventana: revisá la captura"},
        {{{"x", 2.5}, {"y", -3}}, "ERROR (2.5, -3) cae fuera de la ventana: revisá la captura"},
    };
    for (auto const& c : cases) {
        auto arguments = c.arguments;
        arguments["window"] = window;
        EXPECT_EQ(text_of(tools::click_xy(arguments)), c.want) << arguments.dump();
    }
    // The window moved away from where the picture was taken.
    zoo->send(fmt::format("move {} {} {}", id, before.left + 600, before.top + 300));
    ASSERT_TRUE(eventually([&] { return win::window_rect(id).left >= before.left + 500; })) << "the window did not move";
    zoo->drain(200ms);
    EXPECT_EQ(text_of(tools::click_xy({{"window", window}, {"x", 100}, {"y", 50}})),
              "ERROR (100, 50) cae fuera de la ventana: revisá la captura");
    EXPECT_FALSE(button(500ms)) << "a refused click reached the application";
}

// The phone server's two desktop rows, wired as the program wires them.
class PhoneRoutes : public remote_test::RemoteFixture {
protected:
    void SetUp() override {
        RemoteFixture::SetUp();
        remote::Environment env;
        env.desktop_windows = [] { return tools::windows_json(); };
        env.desktop_screen = [](std::optional<std::string> const& window, std::uint32_t max) -> Result<std::vector<std::uint8_t>> {
            auto picture = tools::screen_window(window, max);
            if (!picture) return fail(picture.error());
            return std::move(picture->jpeg);
        };
        state = start("tok-capture", true, env);
    }
    void TearDown() override { remote::stop_server(*state); }

    std::optional<remote_test::Reply> get(std::string const& target) {
        return remote_test::exchange("127.0.0.1", port, remote_test::get(target, "Authorization: Bearer tok-capture\r\n"));
    }

    std::shared_ptr<remote::RemoteState> state;
};

TEST_F(PhoneRoutes, TheWindowListAndStillPictures) {
    if (win::list_windows().empty()) {
        auto empty = get("/hub/desktop/windows");
        ASSERT_TRUE(empty);
        EXPECT_EQ(empty->body, "[]");
    }
    auto started = Zoo::start();
    ASSERT_TRUE(started) << started.error();
    auto zoo = std::move(*started);
    auto id = zoo->open("normal", "Mi ventana");
    ASSERT_NE(id, 0u);

    auto list = get("/hub/desktop/windows");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->status, 200);
    auto entries = json::parse(list->body);
    json const* mine = nullptr;
    for (auto const& entry : entries)
        if (entry["id"] == fmt::format("w{}", id)) mine = &entry;
    ASSERT_TRUE(mine) << list->body;
    EXPECT_EQ(mine->dump(), fmt::format(R"({{"blocked":false,"foreground":{},"id":"w{}","minimized":false,"process":"zoo_app","title":"Mi ventana"}})",
                                        (*mine)["foreground"].get<bool>(), id));

    auto [width, height] = root_size();
    auto at = [&](int longest) { return std::pair{longest, int(std::lround(height * double(longest) / width))}; };
    struct Case {
        std::string query;
        std::pair<int, int> size;
    } const cases[] = {
        {"", at(1600)},          {"?max=abc", at(1600)}, {"?max=+800", at(800)}, {"?max=-5", at(1600)},
        {"?max=100", at(320)},   {"?max=5000", at(std::min(width, 2560))},      {"?window=&max=800", at(800)},
    };
    for (auto const& c : cases) {
        auto reply = get("/hub/desktop/screen" + c.query);
        ASSERT_TRUE(reply) << c.query;
        EXPECT_EQ(reply->status, 200) << c.query << " " << reply->body;
        EXPECT_EQ(reply->header("Content-Type"), "image/jpeg") << c.query;
        EXPECT_EQ(reply->header("Cache-Control"), "no-store") << c.query;
        EXPECT_EQ(jpeg_size(reply->body), c.size) << c.query;
    }
    // A title with spaces, written as %20; the picture is the window's frame.
    auto frame = win::window_rect(id);
    auto window = get("/hub/desktop/screen?window=Mi%20ventana");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->status, 200) << window->body;
    EXPECT_EQ(jpeg_size(window->body), (std::pair{frame.right - frame.left, frame.bottom - frame.top}));
    auto unknown = get("/hub/desktop/screen?window=nada");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 409);
    EXPECT_TRUE(json::parse(unknown->body)["error"].get<std::string>().starts_with("no hay ninguna ventana que coincida con «nada»."))
        << unknown->body;
}

} // namespace
