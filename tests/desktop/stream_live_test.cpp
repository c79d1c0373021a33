// Screen capture against a real X server (run under tests/desktop-session.sh): the pattern fixture
// fills the screen, and PM_CAPTURE_SERVER says which server this is: "plain", "no-shm" (without
// MIT-SHM), "no-damage" (without DAMAGE) or "depth16".

#include "desktop/stream/environment.h"
#include "desktop/stream/pipeline.h"
#include "desktop/stream/sources.h"
#include "desktop/stream/stream.h"
#include "desktop/win/win.h"
#include "fixtures/zoo_driver.h"
#include "machine/child.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <turbojpeg.h>

#include <array>
#include <thread>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

using namespace desktop::stream;
using desktop_test::output_of;
using desktop_test::Zoo;

namespace {

std::string server() {
    char const* value = std::getenv("PM_CAPTURE_SERVER");
    return value ? value : "plain";
}
bool fast_server() { return server() == "plain" || server() == "depth16"; }

constexpr std::array<std::array<int, 3>, 8> BARS{{{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                                  {255, 0, 255}, {255, 0, 0}, {0, 0, 255}, {0, 0, 0}}};

struct Rgb {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels; // RGB
    std::array<int, 3> at(int x, int y) const {
        auto const* p = pixels.data() + (std::size_t(y) * width + x) * 3;
        return {p[0], p[1], p[2]};
    }
};

Rgb decode_jpeg(std::vector<std::uint8_t> const& bytes) {
    Rgb image;
    tjhandle handle = tjInitDecompress();
    int sampling = 0, colourspace = 0;
    if (tjDecompressHeader3(handle, bytes.data(), bytes.size(), &image.width, &image.height, &sampling, &colourspace) == 0) {
        image.pixels.resize(std::size_t(image.width) * image.height * 3);
        if (tjDecompress2(handle, bytes.data(), bytes.size(), image.pixels.data(), image.width, 0, image.height, TJPF_RGB, 0) != 0) {
            image.pixels.clear();
        }
    }
    tjDestroy(handle);
    return image;
}

// Binary PPM as djpeg writes it.
Rgb read_ppm(std::string const& bytes) {
    Rgb image;
    int max = 0, consumed = 0;
    if (std::sscanf(bytes.c_str(), "P6 %d %d %d%n", &image.width, &image.height, &max, &consumed) != 3) return image;
    std::size_t start = std::size_t(consumed) + 1;
    std::size_t size = std::size_t(image.width) * image.height * 3;
    if (bytes.size() < start + size) return {};
    image.pixels.assign(bytes.begin() + long(start), bytes.begin() + long(start + size));
    return image;
}

// The eight bars of the pattern covering the whole picture, within a JPEG's tolerance.
void expect_bars(Rgb const& image) {
    ASSERT_FALSE(image.pixels.empty());
    for (int i = 0; i < 8; ++i) {
        int x = image.width * (2 * i + 1) / 16;
        auto got = image.at(x, image.height / 3);
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(got[c], BARS[i][c], 24) << "bar " << i << " channel " << c << " at x " << x;
        }
    }
}

std::vector<Picture> step(CapturePipeline& pipeline, Area area) {
    auto pictures = capture_step(pipeline, area);
    EXPECT_TRUE(pictures) << pictures.error();
    return pictures ? std::move(*pictures) : std::vector<Picture>{};
}

// Steps until one answers nothing (a still screen), at most `tries` times.
bool reaches_stillness(CapturePipeline& pipeline, Area area, int tries = 20) {
    for (int i = 0; i < tries; ++i) {
        if (step(pipeline, area).empty()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

Area screen() { return {0, 0, 1920, 1080}; }

class Capture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto zoo = Zoo::start({"pattern"});
        ASSERT_TRUE(zoo) << zoo.error();
        s_zoo = std::move(*zoo);
        ASSERT_TRUE(s_zoo->wait_for([](nlohmann::json const& l) { return l.value("opened", "") == "pattern"; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    static void TearDownTestSuite() { s_zoo.reset(); }
    void TearDown() override {
        reset_environment();
        animate(true);
    }

    static void animate(bool on) {
        s_zoo->send(on ? "animate" : "still");
        s_zoo->wait_for([](nlohmann::json const& l) { return l.contains("still"); });
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }

    static inline std::unique_ptr<Zoo> s_zoo;
};

} // namespace

TEST_F(Capture, TheWholeScreenAsJpegShowsTheColourBars) {
    auto area = resolve_target(std::nullopt);
    ASSERT_TRUE(area) << area.error();
    EXPECT_EQ(*area, screen());
    auto pipeline = open_pipeline(*area, Format::jpeg, 1600, 30);
    ASSERT_TRUE(pipeline) << pipeline.error();
    EXPECT_EQ(pipeline->fast_path(), fast_server());
    EXPECT_FALSE(pipeline->has_encoder());
    EXPECT_EQ(pipeline->width, 1600u);
    EXPECT_EQ(pipeline->height, 900u);
    auto pictures = step(*pipeline, *area);
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pictures[0].type, 1);
    auto image = decode_jpeg(pictures[0].bytes);
    EXPECT_EQ(image.width, 1600);
    EXPECT_EQ(image.height, 900);
    expect_bars(image);
}

TEST_F(Capture, AWindowTargetShowsThatWindow) {
    s_zoo->send("open pattern Ventana patrón");
    auto opened = s_zoo->wait_for([](nlohmann::json const& l) { return l.value("opened", "") == "Ventana patrón"; });
    ASSERT_TRUE(opened);
    auto xid = (*opened)["xid"].get<unsigned long>();
    output_of({"xdotool", "windowmove", "--sync", std::to_string(xid), "700", "300"});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto area = resolve_target("w" + std::to_string(xid));
    ASSERT_TRUE(area) << area.error();
    auto client = desktop::win::window_rect(xid);
    EXPECT_EQ(*area, (Area{client.left, client.top, client.right - client.left, client.bottom - client.top}));
    auto pipeline = open_pipeline(*area, Format::jpeg, 1920, 30);
    ASSERT_TRUE(pipeline) << pipeline.error();
    auto pictures = step(*pipeline, *area);
    ASSERT_EQ(pictures.size(), 1u);
    auto image = decode_jpeg(pictures[0].bytes);
    ASSERT_EQ(image.width, area->w & ~1);
    // The window's own bars, 80 pixels each, below whatever frame the window manager drew: the bar row is
    // the one that shows all eight colours.
    bool found = false;
    for (int y = 0; y < image.height && !found; y += 4) {
        bool all = true;
        for (int i = 0; i < 8 && all; ++i) {
            auto got = image.at(image.width / 2 - 320 + 80 * i + 40, y);
            for (int c = 0; c < 3; ++c) all = all && std::abs(got[c] - BARS[i][c]) <= 24;
        }
        found = all;
    }
    EXPECT_TRUE(found) << "no row of the window shows its colour bars";
    s_zoo->send("close " + std::to_string(xid));
    s_zoo->wait_for([](nlohmann::json const& l) { return l.contains("closed"); });
}

TEST_F(Capture, TheFastPathSaysWhyItCannotRun) {
    auto fast = FastSource::open(screen());
    if (fast_server()) {
        EXPECT_TRUE(fast) << capture_error_text(fast.error());
        return;
    }
    ASSERT_FALSE(fast);
    EXPECT_EQ(fast.error().kind, CaptureErrorKind::Unsupported);
    EXPECT_EQ(capture_error_text(fast.error()), server() == "no-shm"
                                                    ? "esta pantalla no admite captura acelerada: the X server lacks MIT-SHM"
                                                    : "esta pantalla no admite captura acelerada: the X server lacks DAMAGE");
}

TEST_F(Capture, H264StartsWithAKeyPictureAndAStillScreenCostsNothing) {
    auto pipeline = open_pipeline(screen(), Format::h264, 1600, 30);
    ASSERT_TRUE(pipeline) << pipeline.error();
    if (!fast_server()) {
        // Without the fast path the stream is JPEG, even when H.264 was asked for.
        EXPECT_FALSE(pipeline->has_encoder());
        auto pictures = step(*pipeline, screen());
        ASSERT_EQ(pictures.size(), 1u);
        EXPECT_EQ(pictures[0].type, 1);
        return;
    }
    ASSERT_TRUE(pipeline->has_encoder()) << pipeline->encoder_failures;
    EXPECT_EQ(pipeline->encoder->name(), "libx264");
    EXPECT_EQ(pipeline->codec(), "");
    auto first = step(*pipeline, screen());
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first[0].type, 2);
    EXPECT_EQ(pipeline->codec().substr(0, 7), "avc1.64");
    EXPECT_EQ(pipeline->codec().size(), 11u);
    animate(false);
    EXPECT_TRUE(reaches_stillness(*pipeline, screen()));
    animate(true);
    std::vector<Picture> moving;
    for (int i = 0; i < 20 && moving.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        moving = step(*pipeline, screen());
    }
    ASSERT_FALSE(moving.empty());
    EXPECT_EQ(moving[0].type, 3);
}

namespace {

// A codec that hands out each unit one picture late, as hardware encoders with a frame in flight do.
class LateSession : public h264::Session {
public:
    explicit LateSession(std::shared_ptr<std::vector<bool>> sends) : m_sends(std::move(sends)), m_luma(1600 * 900), m_chroma(1600 * 450) {}
    h264::PixelFormat format() const override { return h264::PixelFormat::NV12; }
    Result<h264::Planes> picture() override {
        h264::Planes planes;
        planes.data[0] = m_luma.data();
        planes.data[1] = m_chroma.data();
        planes.stride[0] = planes.stride[1] = 1600;
        return planes;
    }
    Result<Sent> send(h264::KeyFrame key) override {
        bool const forced = key == h264::KeyFrame::Forced;
        m_sends->push_back(forced);
        if (m_held) m_ready.push_back(std::move(*m_held));
        m_held = forced ? std::vector<std::uint8_t>{0, 0, 0, 1, 0x67, 0x4D, 0x40, 0x28, 0, 0, 0, 1, 0x68, 1, 0, 0, 0, 1, 0x65, 1}
                     : std::vector<std::uint8_t>{0, 0, 0, 1, 0x41, 1};
        return Sent::Accepted;
    }
    Result<std::optional<std::vector<std::uint8_t>>> receive() override {
        if (m_ready.empty()) return std::nullopt;
        auto unit = std::move(m_ready.front());
        m_ready.erase(m_ready.begin());
        return unit;
    }
    std::vector<std::uint8_t> extradata() const override { return {}; }

private:
    std::shared_ptr<std::vector<bool>> m_sends;
    std::vector<std::uint8_t> m_luma, m_chroma;
    std::optional<std::vector<std::uint8_t>> m_held;
    std::vector<std::vector<std::uint8_t>> m_ready;
};

} // namespace

TEST_F(Capture, OnAStillScreenTheLastPictureIsEncodedAgainUntilAKeyPictureIsOut) {
    if (!fast_server()) GTEST_SKIP() << "no fast path on this server";
    auto sends = std::make_shared<std::vector<bool>>();
    PipelineOptions options;
    options.candidates = std::vector<h264::Candidate>{
        {"late", true, [sends](h264::Settings const&, h264::Profile) -> std::expected<std::unique_ptr<h264::Session>, h264::OpenFailure> {
             return std::make_unique<LateSession>(sends);
         }}};
    animate(false);
    auto pipeline = open_pipeline(screen(), Format::h264, 1600, 30, options);
    ASSERT_TRUE(pipeline) << pipeline.error();
    ASSERT_TRUE(pipeline->has_encoder());
    EXPECT_TRUE(step(*pipeline, screen()).empty()); // the first picture is still in the codec
    auto second = step(*pipeline, screen());         // nothing changed: the same picture again, key forced
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].type, 2);
    EXPECT_EQ(pipeline->codec(), "avc1.4d4028");
    EXPECT_EQ(*sends, (std::vector<bool>{true, true}));
    // Once the parameter sets are out a still screen sends nothing; what the codec still held comes out.
    auto third = step(*pipeline, screen());
    EXPECT_EQ(*sends, (std::vector<bool>{true, true}));
    EXPECT_LE(third.size(), 1u);
}

TEST_F(Capture, TheFallbackHandsOutOnlyChangedPictures) {
    PipelineOptions options;
    options.fast = false;
    auto pipeline = open_pipeline({100, 50, 1000, 600}, Format::h264, 800, 30, options);
    ASSERT_TRUE(pipeline) << pipeline.error();
    EXPECT_FALSE(pipeline->fast_path());
    EXPECT_FALSE(pipeline->has_encoder());
    auto first = step(*pipeline, {100, 50, 1000, 600});
    ASSERT_EQ(first.size(), 1u);
    auto image = decode_jpeg(first[0].bytes);
    EXPECT_EQ(image.width, 800);
    EXPECT_EQ(image.height, 480);
    animate(false);
    EXPECT_TRUE(reaches_stillness(*pipeline, {100, 50, 1000, 600}));
}

TEST_F(Capture, AnAreaAtItsOwnSizeIsCopiedAsItIs) {
    PipelineOptions options;
    options.fast = false;
    Area area{0, 0, 960, 540};
    auto pipeline = open_pipeline(area, Format::jpeg, 1920, 30, options);
    ASSERT_TRUE(pipeline) << pipeline.error();
    EXPECT_EQ(pipeline->width, 960u);
    auto pictures = step(*pipeline, area);
    ASSERT_EQ(pictures.size(), 1u);
    auto image = decode_jpeg(pictures[0].bytes);
    ASSERT_EQ(image.width, 960);
    // The left half of the screen: the first four bars, each twice as wide.
    for (int i = 0; i < 4; ++i) {
        auto got = image.at(120 * (2 * i + 1) / 1, 180);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], BARS[i][c], 24) << "bar " << i;
    }
}

TEST_F(Capture, ARootThatChangedSizeEndsTheFastPathAndTheFallbackGoesOn) {
    if (!fast_server()) GTEST_SKIP() << "no fast path on this server";
    auto changed = std::make_shared<std::atomic<bool>>(false);
    PipelineOptions options;
    options.hooks.root_size = [changed]() -> std::optional<std::pair<int, int>> {
        if (*changed) return std::pair{1280, 720};
        return std::nullopt;
    };
    auto pipeline = open_pipeline(screen(), Format::h264, 1600, 30, options);
    ASSERT_TRUE(pipeline) << pipeline.error();
    ASSERT_TRUE(pipeline->fast_path());
    EXPECT_FALSE(step(*pipeline, screen()).empty());
    *changed = true;
    auto failed = capture_step(*pipeline, screen());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "se reinició la captura");
    ASSERT_TRUE(switch_to_fallback(*pipeline));
    EXPECT_FALSE(pipeline->has_encoder());
    EXPECT_EQ(pipeline->codec(), "");
    auto pictures = step(*pipeline, screen());
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pictures[0].type, 1);
    auto image = decode_jpeg(pictures[0].bytes);
    EXPECT_EQ(image.width, 1600);
    EXPECT_EQ(image.height, 900);
}

TEST_F(Capture, ALockedScreen) {
    auto pipeline = open_pipeline(screen(), Format::jpeg, 1600, 30);
    ASSERT_TRUE(pipeline) << pipeline.error();
    environment().input_desktop_interactive = [] { return false; };
    auto area = resolve_target(std::string_view("d0"));
    ASSERT_FALSE(area);
    EXPECT_EQ(area.error(), "La pantalla está bloqueada o Linux muestra un permiso de administrador.");
    if (!fast_server()) return;
    auto pictures = capture_step(*pipeline, screen());
    ASSERT_FALSE(pictures);
    EXPECT_EQ(pictures.error(), "Linux muestra una pantalla protegida (bloqueo o permiso de administrador)");
}

TEST_F(Capture, ARealLockerStopsTheCaptureUntilItEnds) {
    if (server() != "plain") GTEST_SKIP() << "the lock sources do not depend on the server's options";
    reset_environment();
    ASSERT_TRUE(resolve_target(std::string_view("d0")));
    // Polled: the lock state is read afresh at most every few hundred milliseconds.
    auto until = [](bool locked) {
        for (int i = 0; i < 200; ++i) {
            if (static_cast<bool>(resolve_target(std::string_view("d0"))) != locked) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    };
    machine_test::Child locker({"/usr/bin/i3lock", "-n"});
    ASSERT_TRUE(until(true));
    auto area = resolve_target(std::string_view("d0"));
    ASSERT_FALSE(area);
    EXPECT_EQ(area.error(), "La pantalla está bloqueada o Linux muestra un permiso de administrador.");
    locker.stop();
    EXPECT_TRUE(until(false));
}

TEST_F(Capture, TheDisplayGoingAwayMidStreamGivesATextNotAnExit) {
    // A server of our own, killed between two grabs.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t xvfb = fork();
    if (xvfb == 0) {
        dup2(fds[1], 3);
        int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, 2);
        execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "640x480x24", "-nolisten", "tcp", nullptr);
        _exit(127);
    }
    close(fds[1]);
    char number[16] = {};
    ASSERT_GT(read(fds[0], number, sizeof number - 1), 0);
    close(fds[0]);
    std::string old = std::getenv("DISPLAY");
    setenv("DISPLAY", (":" + std::string(number, std::strcspn(number, "\n"))).c_str(), 1);
    auto fast = open_pipeline({0, 0, 640, 480}, Format::h264, 640, 30);
    PipelineOptions options;
    options.fast = false;
    auto fallback = open_pipeline({0, 0, 640, 480}, Format::jpeg, 640, 30, options);
    setenv("DISPLAY", old.c_str(), 1);
    ASSERT_TRUE(fast) << fast.error();
    ASSERT_TRUE(fallback) << fallback.error();
    EXPECT_FALSE(step(*fast, {0, 0, 640, 480}).empty());
    EXPECT_FALSE(step(*fallback, {0, 0, 640, 480}).empty());
    kill(xvfb, SIGKILL);
    waitpid(xvfb, nullptr, 0);
    auto lost = capture_step(*fast, {0, 0, 640, 480});
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error(), "Linux no devolvió la imagen de la pantalla");
    auto lost_fallback = capture_step(*fallback, {0, 0, 640, 480});
    ASSERT_FALSE(lost_fallback);
    EXPECT_EQ(lost_fallback.error(), "Linux no devolvió la imagen de la pantalla");
}

TEST_F(Capture, CaptureDumpWritesH264ThatFfprobeReads) {
    auto folder = std::filesystem::temp_directory_path() / ("pm-capture-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    auto out = (folder / "out.h264").string();
    // Without the fast path H.264 mode gives JPEG pictures, full-size grabs that take longer.
    int count = fast_server() ? 60 : 5;
    auto summary = output_of({PM_CAPTURE_DUMP, "--target", "d0", "--mode", "h264", "--frames", std::to_string(count), "--max", "1600", out});
    auto line = nlohmann::json::parse(summary, nullptr, false);
    ASSERT_FALSE(line.is_discarded()) << summary;
    EXPECT_EQ(line["pictures"], count);
    if (!fast_server()) {
        EXPECT_EQ(line["encoder"], "");
        EXPECT_TRUE(std::filesystem::exists(folder / "out.h264" / "0005.jpg"));
        std::filesystem::remove_all(folder);
        return;
    }
    EXPECT_EQ(line["encoder"], "libx264");
    auto probe = output_of({PM_FFPROBE, "-v", "error", "-count_frames", "-show_entries",
                            "stream=codec_name,width,height,nb_read_frames", "-of", "json", out});
    auto streams = nlohmann::json::parse(probe, nullptr, false);
    ASSERT_FALSE(streams.is_discarded()) << probe;
    auto const& stream = streams["streams"][0];
    EXPECT_EQ(stream["codec_name"], "h264");
    EXPECT_EQ(stream["width"], 1600);
    EXPECT_EQ(stream["height"], 900);
    EXPECT_EQ(stream["nb_read_frames"], "60");
    auto frames = output_of({PM_FFPROBE, "-v", "error", "-show_frames", "-read_intervals", "%+#1", "-show_entries",
                             "frame=key_frame,pict_type", "-of", "json", out});
    auto first = nlohmann::json::parse(frames, nullptr, false);
    ASSERT_FALSE(first.is_discarded()) << frames;
    EXPECT_EQ(first["frames"][0]["key_frame"], 1);
    std::filesystem::remove_all(folder);
}

TEST_F(Capture, CaptureDumpWritesJpegsThatDjpegReads) {
    auto folder = std::filesystem::temp_directory_path() / ("pm-capture-jpeg-" + std::to_string(getpid()));
    for (bool fallback : {false, true}) {
        std::filesystem::remove_all(folder);
        std::vector<std::string> command{PM_CAPTURE_DUMP, "--target", "d0", "--mode", "jpeg", "--frames", "2", "--max", "1600"};
        if (fallback) command.push_back("--fallback");
        command.push_back(folder.string());
        auto summary = output_of(command);
        auto line = nlohmann::json::parse(summary, nullptr, false);
        ASSERT_FALSE(line.is_discarded()) << summary;
        EXPECT_EQ(line["fast"], !fallback && fast_server());
        auto ppm = output_of({PM_DJPEG, "-ppm", (folder / "0002.jpg").string()});
        auto image = read_ppm(ppm);
        EXPECT_EQ(image.width, 1600);
        EXPECT_EQ(image.height, 900);
        expect_bars(image);
    }
    std::filesystem::remove_all(folder);
}

// --- targets ---

class Targets : public ::testing::Test {
protected:
    void SetUp() override {
        auto zoo = Zoo::start();
        ASSERT_TRUE(zoo) << zoo.error();
        m_zoo = std::move(*zoo);
    }
    void TearDown() override { reset_environment(); }
    std::string target(unsigned long xid) { return "w" + std::to_string(xid); }
    std::unique_ptr<Zoo> m_zoo;
};

TEST_F(Targets, AWindowIsItsFrameClippedToTheScreen) {
    auto xid = m_zoo->open("normal", "Ventana de prueba");
    ASSERT_NE(xid, 0u);
    output_of({"xdotool", "windowmove", "--sync", std::to_string(xid), "200", "150"});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto rect = desktop::win::window_rect(xid);
    auto area = resolve_target(target(xid));
    ASSERT_TRUE(area) << area.error();
    EXPECT_EQ(*area, (Area{rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top}));

    output_of({"xdotool", "windowmove", "--sync", std::to_string(xid), "1800", "1000"});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    rect = desktop::win::window_rect(xid);
    auto clipped = resolve_target(target(xid));
    ASSERT_TRUE(clipped) << clipped.error();
    EXPECT_EQ(*clipped, (Area{rect.left, rect.top, 1920 - rect.left, 1080 - rect.top}));

    // Closed after it was resolved: the grab of its old area still works, and nothing ends.
    output_of({"xdotool", "windowmove", "--sync", std::to_string(xid), "300", "300"});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto before = resolve_target(target(xid));
    ASSERT_TRUE(before) << before.error();
    auto pipeline = open_pipeline(*before, Format::jpeg, 1600, 30);
    ASSERT_TRUE(pipeline) << pipeline.error();
    m_zoo->send("close " + std::to_string(xid));
    m_zoo->wait_for([](nlohmann::json const& l) { return l.contains("closed"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto grabbed = capture_step(*pipeline, *before);
    EXPECT_TRUE(grabbed) << grabbed.error();
    auto gone = resolve_target(target(xid));
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "Esa ventana ya no existe");
}

// Window managers keep a part of every window on screen; without one a window can leave it.
TEST_F(Targets, AWindowOffTheScreen) {
    if (server() != "nowm") GTEST_SKIP() << "needs a server without a window manager";
    auto xid = m_zoo->open("normal", "Afuera");
    ASSERT_NE(xid, 0u);
    for (auto [x, y] : {std::pair{2500, 100}, std::pair{100, -700}, std::pair{1919, 1079}}) {
        output_of({"xdotool", "windowmove", "--sync", std::to_string(xid), std::to_string(x), std::to_string(y)});
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        auto off = resolve_target(target(xid));
        ASSERT_FALSE(off) << x << "," << y << ": " << off->x << "," << off->y << " " << off->w << "x" << off->h;
        EXPECT_EQ(off.error(), "La ventana está fuera de la pantalla");
    }
    output_of({"xdotool", "windowmove", "--sync", std::to_string(xid), "-100", "-50"});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto rect = desktop::win::window_rect(xid);
    auto clipped = resolve_target(target(xid));
    ASSERT_TRUE(clipped) << clipped.error();
    EXPECT_EQ(*clipped, (Area{0, 0, rect.right, rect.bottom}));
}

TEST_F(Targets, RefusedWindows) {
    auto minimized = m_zoo->open("minimized", "Minimizada");
    ASSERT_NE(minimized, 0u);
    auto area = resolve_target(target(minimized));
    ASSERT_FALSE(area);
    EXPECT_EQ(area.error(), "La ventana está minimizada");

    // The blocked check comes before the minimised one.
    environment().check_blocked = [](desktop::win::WindowInfo const& info) -> std::optional<std::string> {
        return "«" + info.title + "» (" + info.process + ") está en la lista de apps bloqueadas para el agente";
    };
    auto blocked = resolve_target(target(minimized));
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error(), "«Minimizada» (zoo_app) está en la lista de apps bloqueadas para el agente");
    reset_environment();

    auto tool = m_zoo->open("utility", "Herramienta");
    ASSERT_NE(tool, 0u);
    auto unlisted = resolve_target(target(tool));
    ASSERT_FALSE(unlisted);
    EXPECT_EQ(unlisted.error(), "Esa ventana ya no existe");

    // An id in range that names no window.
    auto none = resolve_target(std::string_view("w536870911"));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "Esa ventana ya no existe");
}

TEST(Displays, OneScreenIsOnePrimaryDisplay) {
    auto monitors = list_monitors();
    ASSERT_EQ(monitors.size(), 1u);
    EXPECT_EQ(monitors[0].index, 0u);
    EXPECT_TRUE(monitors[0].primary);
    EXPECT_EQ(monitors[0].rect, screen());
    auto d0 = resolve_target(std::string_view("d0"));
    ASSERT_TRUE(d0) << d0.error();
    EXPECT_EQ(*d0, screen());
}

TEST(Displays, TwoMonitorsWithThePrimaryOnTheRight) {
    proc::SpawnOptions options;
    options.program = PM_MONITORS;
    options.args = {"LEFT:960x1080+0+0", "RIGHT:960x1080+960+0:primary"};
    options.pipe_stdin = true;
    auto client = proc::Process::spawn(options);
    ASSERT_TRUE(client) << client.error();
    char buffer[256] = {};
    ASSERT_GT(read((*client)->stdout_fd(), buffer, sizeof buffer - 1), 0);

    auto monitors = list_monitors();
    ASSERT_GE(monitors.size(), 2u);
    EXPECT_TRUE(monitors[0].primary);
    EXPECT_EQ(monitors[0].rect, (Area{960, 0, 960, 1080}));
    EXPECT_EQ(monitors[1].rect, (Area{0, 0, 960, 1080}));
    EXPECT_FALSE(monitors[1].primary);
    auto list = displays();
    ASSERT_GE(list.size(), 2u);
    EXPECT_EQ(list[0].dump(), R"({"id":"d0","name":"Pantalla 1","primary":true})");
    EXPECT_EQ(list[1].dump(), R"({"id":"d1","name":"Pantalla 2","primary":false})");
    auto left = resolve_target(std::string_view("d1"));
    ASSERT_TRUE(left) << left.error();
    EXPECT_EQ(*left, (Area{0, 0, 960, 1080}));

    // The whole screen spans both: still one capture.
    auto pipeline = open_pipeline(screen(), Format::jpeg, 1600, 30);
    ASSERT_TRUE(pipeline) << pipeline.error();
    EXPECT_EQ(pipeline->fast_path(), fast_server());

    std::string command = "delete LEFT\n";
    ASSERT_EQ(write((*client)->stdin_fd(), command.data(), command.size()), ssize_t(command.size()));
    ASSERT_GT(read((*client)->stdout_fd(), buffer, sizeof buffer - 1), 0);
    std::size_t remaining = list_monitors().size();
    EXPECT_EQ(remaining, monitors.size() - 1);
    auto gone = resolve_target("d" + std::to_string(remaining));
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "Esa pantalla ya no está conectada.");
}

TEST(Cursor, PositionAndShape) {
    auto zoo = Zoo::start();
    ASSERT_TRUE(zoo) << zoo.error();
    auto xid = (*zoo)->open("normal", "Con entrada");
    ASSERT_NE(xid, 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto rect = desktop::win::window_rect(xid);
    int cx = (rect.left + rect.right) / 2, cy = (rect.top + rect.bottom) / 2;
    output_of({"xdotool", "mousemove", "--sync", std::to_string(cx), std::to_string(cy)});
    std::optional<CursorInfo> info;
    for (int i = 0; i < 30; ++i) {
        info = cursor_info();
        if (info && info->kind == "text") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(info);
    EXPECT_EQ(info->x, cx);
    EXPECT_EQ(info->y, cy);
    EXPECT_TRUE(info->visible);
    EXPECT_EQ(info->kind, "text");
}
