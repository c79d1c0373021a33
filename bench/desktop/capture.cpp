// Screen capture beside ffmpeg's x11grab on the same screen: the animated pattern fixture fills a
// 1920x1080 screen, captured at 30 fps and scaled to 1600x900 for `seconds` per side and round. Ours runs as
// capture_dump (fast path + libx264, and for the record fast path + JPEG and fallback + JPEG), ffmpeg with
// the same encoder settings; both are child processes whose CPU time comes from wait4. Prints CPU and wall
// time per picture, the H.264 bit rate, and the median ratio of CPU time per picture (ours / ffmpeg).
// Usage (under tests/desktop-session.sh): bench_capture BUILD_DIR [seconds] [rounds]

#include "side_by_side.h"

#include <nlohmann/json.hpp>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Run {
    double cpu_ms = 0;
    double wall_ms = 0;
    std::string out;
    int status = 0;
};

// Runs a program to its end; standard output captured into a file, standard error dropped.
Result<Run> run(std::vector<std::string> const& args) {
    auto out_path = std::filesystem::temp_directory_path() / ("pm-bench-capture-" + std::to_string(getpid()) + ".out");
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid < 0) return fail("fork failed");
    if (pid == 0) {
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(out, 1);
        dup2(null, 2);
        std::vector<char*> argv;
        for (auto const& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) < 0) return fail("wait4 failed");
    Run result;
    result.wall_ms = bench::ms_between(start, std::chrono::steady_clock::now());
    result.cpu_ms = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
                    (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    std::ifstream file(out_path);
    std::stringstream text;
    text << file.rdbuf();
    result.out = text.str();
    std::filesystem::remove(out_path);
    if (result.status != 0) return fail(args[0] + " exited with " + std::to_string(result.status));
    return result;
}

struct Figures {
    double cpu_per_picture = 0; // ms
    double wall_per_picture = 0; // ms spent producing one picture
    double kbit_per_s = 0;
    double pictures = 0;
};

Result<Figures> ours(std::string const& dump, std::string const& mode, bool fallback, double seconds, std::string const& out) {
    std::vector<std::string> args{dump, "--target", "d0", "--mode", mode, "--seconds", std::to_string(seconds), "--max", "1600", "--fps", "30"};
    if (fallback) args.push_back("--fallback");
    args.push_back(out);
    auto result = run(args);
    if (!result) return fail(result.error());
    auto line = nlohmann::json::parse(result->out, nullptr, false);
    if (line.is_discarded() || !line.contains("pictures")) return fail("capture_dump said: " + result->out);
    if (mode == "h264" && line["encoder"] != "libx264") return fail("capture_dump did not use libx264: " + result->out);
    Figures f;
    f.pictures = line["pictures"].get<double>();
    if (f.pictures == 0) return fail("capture_dump captured nothing");
    f.cpu_per_picture = result->cpu_ms / f.pictures;
    f.wall_per_picture = line["busy_ms"].get<double>() / f.pictures;
    f.kbit_per_s = line["bytes"].get<double>() * 8 / 1000 / seconds;
    return f;
}

Result<Figures> ffmpeg(std::string const& display, double seconds, std::string const& out) {
    auto result = run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "x11grab", "-framerate", "30", "-video_size",
                       "1920x1080", "-t", std::to_string(seconds), "-i", display + ".0+0,0", "-vf", "scale=1600:900",
                       "-c:v", "libx264", "-tune", "zerolatency", "-preset", "veryfast", "-b:v", "3M", "-maxrate", "6M",
                       "-bufsize", "6M", "-g", "18000", "-bf", "0", "-f", "h264", out});
    if (!result) return fail(result.error());
    auto probe = run({"ffprobe", "-v", "error", "-count_frames", "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", out});
    if (!probe) return fail(probe.error());
    Figures f;
    f.pictures = std::atof(probe->out.c_str());
    if (f.pictures == 0) return fail("ffmpeg wrote no frames");
    f.cpu_per_picture = result->cpu_ms / f.pictures;
    f.wall_per_picture = result->wall_ms / f.pictures;
    f.kbit_per_s = double(std::filesystem::file_size(out)) * 8 / 1000 / seconds;
    return f;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || !std::getenv("DISPLAY")) {
        std::fprintf(stderr, "usage: bench_capture BUILD_DIR [seconds] [rounds] (under tests/desktop-session.sh)\n");
        return 2;
    }
    std::string build = bench::absolute(argv[1]);
    double seconds = argc > 2 ? std::atof(argv[2]) : 10;
    int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    std::string display = std::getenv("DISPLAY");
    std::string dump = build + "/tests/desktop/capture_dump";
    std::string zoo = build + "/tests/desktop/zoo_app";

    // The animated pattern over the whole screen, fed an endless standard input.
    int feed[2];
    if (pipe(feed) != 0) bench::fail_side("bench_capture", "pipe failed");
    pid_t pattern = fork();
    if (pattern == 0) {
        dup2(feed[0], 0);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execl(zoo.c_str(), zoo.c_str(), "pattern", nullptr);
        _exit(127);
    }
    close(feed[0]);
    std::this_thread::sleep_for(std::chrono::seconds(2));

    auto folder = std::filesystem::temp_directory_path() / ("pm-bench-capture-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::string h264_out = (folder / "ours.h264").string(), peer_out = (folder / "ffmpeg.h264").string();
    std::string jpeg_out = (folder / "jpeg").string();

    std::vector<Figures> ours_h264, ours_jpeg, ours_fallback, peer;
    auto take = [](Result<Figures> value, char const* side) {
        if (!value) bench::fail_side("bench_capture", fmt::format("{}: {}", side, value.error()));
        return *value;
    };
    // A short warm-up of each side, then rounds that alternate them.
    take(ours(dump, "h264", false, 2, h264_out), "ours");
    take(ffmpeg(display, 2, peer_out), "ffmpeg");
    std::vector<double> ratios;
    for (int i = 0; i < rounds; ++i) {
        ours_h264.push_back(take(ours(dump, "h264", false, seconds, h264_out), "ours h264"));
        peer.push_back(take(ffmpeg(display, seconds, peer_out), "ffmpeg"));
        ratios.push_back(ours_h264.back().cpu_per_picture / peer.back().cpu_per_picture);
        std::filesystem::remove_all(jpeg_out);
        ours_jpeg.push_back(take(ours(dump, "jpeg", false, seconds, jpeg_out), "ours jpeg"));
        std::filesystem::remove_all(jpeg_out);
        ours_fallback.push_back(take(ours(dump, "jpeg", true, seconds, jpeg_out), "ours fallback"));
    }
    close(feed[1]);
    kill(pattern, SIGTERM);
    waitpid(pattern, nullptr, 0);
    std::filesystem::remove_all(folder);

    auto median = [](std::vector<Figures> const& runs, double Figures::*field) {
        std::vector<double> values;
        for (auto const& r : runs) values.push_back(r.*field);
        return bench::Rounds::median(values);
    };
    auto line = [&](char const* name, std::vector<Figures> const& runs, bool rate) {
        fmt::print("bench_capture: {:<28} CPU {:6.1f} ms/picture, wall {:6.1f} ms/picture, {:5.1f} pictures/s{}\n", name,
                   median(runs, &Figures::cpu_per_picture), median(runs, &Figures::wall_per_picture),
                   median(runs, &Figures::pictures) / seconds,
                   rate ? fmt::format(", {:.0f} kbit/s", median(runs, &Figures::kbit_per_s)) : std::string{});
    };
    fmt::print("bench_capture: 1920x1080 pattern scaled to 1600x900 at 30 fps, {} s per side and round\n", seconds);
    line("ours fast path + libx264", ours_h264, true);
    line("ffmpeg x11grab + libx264", peer, true);
    line("ours fast path + JPEG", ours_jpeg, true);
    line("ours fallback + JPEG", ours_fallback, true);
    fmt::print("bench_capture: H.264 CPU per picture, ours / ffmpeg: median ratio {:.2f} ({} rounds)\n",
               bench::Rounds::median(ratios), rounds);
    return 0;
}
