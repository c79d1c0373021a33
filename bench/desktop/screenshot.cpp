// The screenshot tool beside ffmpeg's x11grab on the same X server (run under tests/desktop-session.sh):
// the whole 1920x1080 screen, showing the test app's still colour pattern, captured, reduced to 1280 and
// written as JPEG at quality 75 by our tool, and by
// `ffmpeg -f x11grab -frames:v 1 -vf scale=1280:-1 -q:v 5` (a whole process per picture, as a caller
// without our program would run it). Rounds alternate the two sides after a warm-up of each; medians of
// 30 rounds, the median ratio and both JPEG sizes. Also: how long the after-action report takes beyond its
// 450 ms wait, with a 220-element snapshot of the test app's widget zoo.

#include "../side_by_side.h"
#include "base/base64.h"
#include "desktop/tools/tools.h"
#include "fixtures/zoo_driver.h"

#include <fmt/core.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

constexpr char const* BENCH = "bench_desktop_capture";
constexpr int ROUNDS = 30;

using Clock = std::chrono::steady_clock;

} // namespace

int main() {
    char const* display = std::getenv("DISPLAY");
    if (!display) bench::fail_side(BENCH, "no DISPLAY: run it under tests/desktop-session.sh");
    auto ffmpeg = proc::find_program("ffmpeg");
    if (!ffmpeg) bench::fail_side(BENCH, "ffmpeg is not installed");
    auto zoo = desktop_test::Zoo::start({"pattern", "1920x1080+0+0"});
    if (!zoo) bench::fail_side(BENCH, zoo.error());
    if (!(*zoo)->wait_for([](nlohmann::json const& line) { return line.value("opened", "") == "pattern"; })) {
        bench::fail_side(BENCH, "the pattern window did not open");
    }
    (*zoo)->send("still");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    auto folder = std::filesystem::temp_directory_path() / fmt::format("pm-bench-capture-{}", ::getpid());
    std::filesystem::create_directories(folder);
    auto const peer_file = (folder / "peer.jpg").string();

    std::size_t ours_bytes = 0, peer_bytes = 0;
    std::string ours_size;
    bench::Measure ours = [&]() -> Result<double> {
        auto start = Clock::now();
        auto shot = desktop::tools::screenshot(nlohmann::json::object());
        double const ms = bench::ms_between(start, Clock::now());
        if (!shot) return fail(shot.error());
        auto const& content = shot->result["content"];
        ours_bytes = base::unbase64(content[0]["data"].get<std::string>()).value_or("").size();
        ours_size = content[1]["text"].get<std::string>();
        return ms;
    };
    bench::Measure peer = [&]() -> Result<double> {
        proc::SpawnOptions options;
        options.program = *ffmpeg;
        options.args = {"-loglevel", "error", "-y", "-f", "x11grab", "-i", display, "-frames:v", "1",
                        "-vf", "scale=1280:-1", "-q:v", "5", peer_file};
        auto start = Clock::now();
        auto ran = proc::capture(options, std::nullopt, std::chrono::seconds(30));
        double const ms = bench::ms_between(start, Clock::now());
        if (!ran) return fail(ran.error());
        if (!ran->exit.success()) return fail("ffmpeg failed: " + ran->err);
        peer_bytes = std::filesystem::file_size(peer_file);
        return ms;
    };
    auto rounds = bench::alternate(BENCH, ours, peer, ROUNDS);
    fmt::print("{}: screenshot of the whole 1920x1080 screen to 1280 px JPEG: ours median {:.1f} ms, ffmpeg x11grab "
               "median {:.1f} ms; {}\n",
               BENCH, rounds.ours_median(), rounds.peer_median(), bench::ratio_text(rounds));
    fmt::print("{}: JPEG sizes: ours {} bytes (quality 75, 4:2:0), ffmpeg {} bytes (-q:v 5); ours says \"{}\"\n", BENCH,
               ours_bytes, peer_bytes, ours_size);
    std::filesystem::remove_all(folder);
    // Where our time goes: the capture and the encoding alone, without the tool's lock check and base64.
    std::vector<double> capture_ms, encode_ms;
    for (int i = 0; i < ROUNDS; ++i) {
        auto start = Clock::now();
        auto capture = desktop::win::capture_screen();
        auto captured = Clock::now();
        if (!capture) bench::fail_side(BENCH, capture.error());
        auto encoded = desktop::win::encode_capture(*capture, 1280, 75);
        if (!encoded) bench::fail_side(BENCH, encoded.error());
        capture_ms.push_back(bench::ms_between(start, captured));
        encode_ms.push_back(bench::ms_between(captured, Clock::now()));
    }
    fmt::print("{}: of which capture_screen median {:.1f} ms, reduction and JPEG median {:.1f} ms\n", BENCH,
               bench::Rounds::median(capture_ms), bench::Rounds::median(encode_ms));

    // The after-action report: its fixed wait, the window list and a snapshot of at most 220 elements.
    auto widgets = (*zoo)->open("zoo", "Zoo de widgets");
    if (!widgets) bench::fail_side(BENCH, "the widget zoo did not open");
    auto info = desktop::win::window_info(widgets, desktop::win::foreground_window());
    if (!info) bench::fail_side(BENCH, "the widget zoo is not listable");
    for (int i = 0; i < 100; ++i) {
        auto snapshot = desktop::tools::window_snapshot(*info, std::nullopt, 220);
        if (snapshot && snapshot->find("\"Guardar\"") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    std::vector<double> beyond;
    std::size_t report_bytes = 0;
    for (int i = 0; i < 10; ++i) {
        auto before = desktop::tools::window_handles();
        auto start = Clock::now();
        auto report = desktop::tools::after_action(widgets, info->pid, before, "Hecho.");
        beyond.push_back(bench::ms_between(start, Clock::now()) - 450);
        report_bytes = report["content"][0]["text"].get<std::string>().size();
    }
    fmt::print("{}: after-action report with a 220-element snapshot: median {:.1f} ms beyond its 450 ms wait "
               "(10 rounds, {} bytes of text)\n",
               BENCH, bench::Rounds::median(beyond), report_bytes);
    return 0;
}
