// Captures a target the way a stream would and writes what comes out: `capture_dump --target d0
// --mode h264|jpeg [--frames N | --seconds S] [--max 1600] [--fps 30] [--fallback] OUT`. H.264 goes to
// OUT as one Annex B stream; JPEG pictures go to the folder OUT as 0001.jpg, 0002.jpg, ... One JSON line
// on standard output tells what was used (and the time spent in capture steps, busy_ms); errors go to standard error with exit status 1.

#include "desktop/stream/pipeline.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include <sys/resource.h>

using namespace desktop::stream;

int main(int argc, char** argv) {
    std::optional<std::string> target;
    std::string mode = "h264", out;
    long frames = 0;
    double seconds = 0;
    std::uint32_t max = 1920, fps = 30;
    bool fallback = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (arg == "--target") target = value();
        else if (arg == "--mode") mode = value();
        else if (arg == "--frames") frames = std::stol(value());
        else if (arg == "--seconds") seconds = std::stod(value());
        else if (arg == "--max") max = std::uint32_t(std::stoul(value()));
        else if (arg == "--fps") fps = std::uint32_t(std::stoul(value()));
        else if (arg == "--fallback") fallback = true;
        else out = arg;
    }
    if (out.empty() || (mode != "h264" && mode != "jpeg") || (frames <= 0 && seconds <= 0)) {
        std::cerr << "usage: capture_dump --target T --mode h264|jpeg --frames N|--seconds S [--max M] [--fps F] [--fallback] OUT\n";
        return 2;
    }
    auto area = resolve_target(target);
    if (!area) {
        std::cerr << area.error() << "\n";
        return 1;
    }
    PipelineOptions options;
    options.fast = !fallback;
    auto pipeline = open_pipeline(*area, mode == "h264" ? Format::h264 : Format::jpeg, max, fps, options);
    if (!pipeline) {
        std::cerr << pipeline.error() << "\n";
        return 1;
    }
    std::ofstream stream;
    if (mode == "h264" && pipeline->has_encoder()) {
        stream.open(out, std::ios::binary | std::ios::trunc);
    } else {
        std::filesystem::create_directories(out);
    }
    bool fast = pipeline->fast_path();
    std::string encoder = pipeline->has_encoder() ? pipeline->encoder->name() : "";
    long pictures = 0, keys = 0, bytes = 0, switched = 0;
    auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration busy{};
    auto period = std::chrono::nanoseconds(1'000'000'000 / std::max<std::uint32_t>(fps, 1));
    auto next = start;
    while (true) {
        auto now = std::chrono::steady_clock::now();
        if (frames > 0 && pictures >= frames) break;
        if (seconds > 0 && now - start >= std::chrono::duration<double>(seconds)) break;
        auto step_start = std::chrono::steady_clock::now();
        auto step = capture_step(*pipeline, *area);
        busy += std::chrono::steady_clock::now() - step_start;
        if (!step) {
            if (switched++ > 0) {
                std::cerr << step.error() << "\n";
                return 1;
            }
            std::cerr << "capture_dump: " << step.error() << "; using the fallback\n";
            if (auto moved = switch_to_fallback(*pipeline); !moved) {
                std::cerr << moved.error() << "\n";
                return 1;
            }
            continue;
        }
        for (auto& picture : *step) {
            if (frames > 0 && pictures >= frames) break;
            ++pictures;
            bytes += long(picture.bytes.size());
            if (picture.type == 2) ++keys;
            if (picture.type == 1) {
                char name[32];
                std::snprintf(name, sizeof name, "%04ld.jpg", pictures);
                std::ofstream file(std::filesystem::path(out) / name, std::ios::binary | std::ios::trunc);
                file.write(reinterpret_cast<char const*>(picture.bytes.data()), std::streamsize(picture.bytes.size()));
            } else {
                stream.write(reinterpret_cast<char const*>(picture.bytes.data()), std::streamsize(picture.bytes.size()));
            }
        }
        next += period;
        auto left = next - std::chrono::steady_clock::now();
        if (left > std::chrono::nanoseconds(0)) std::this_thread::sleep_for(left);
        else next = std::chrono::steady_clock::now();
    }
    double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    double cpu = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
    nlohmann::json summary{{"pictures", pictures}, {"keys", keys},  {"bytes", bytes},
                           {"width", pipeline->width}, {"height", pipeline->height}, {"fast", fast},
                           {"encoder", encoder}, {"codec", pipeline->codec()}, {"failures", pipeline->encoder_failures},
                           {"switched", switched > 0}, {"wall_ms", wall}, {"cpu_ms", cpu},
                           {"busy_ms", std::chrono::duration<double, std::milli>(busy).count()}};
    std::cout << summary.dump() << std::endl;
    return 0;
}
