// The embedded interface: every table entry decoded by our decoder and, in the same run, by Debian's
// brotli program on the same stored bytes (one process for all of them, so its start-up counts once; it
// writes each result to a file beside its input, as it takes no standard output for several files);
// then serving through the scheme handler (decompress + reply): all entries once, and the main bundle.
#include "framework/assets.h"
#include "framework/scheme.h"
#include "proc/proc.h"

#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace assets = framework::assets;
constexpr int RUNS = 15;

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

double median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

double mb_per_s(std::size_t bytes, double ms) { return ms > 0 ? bytes / 1e6 / (ms / 1e3) : 0; }

} // namespace

int main(int argc, char** argv) {
    std::string brotli = argc > 1 ? argv[1] : proc::find_program("brotli").value_or("");
    if (brotli.empty()) {
        std::fputs("ui_assets: Debian's brotli program is needed (apt-get install brotli)\n", stderr);
        return 1;
    }
    auto const table = assets::table();
    std::size_t plain_total = 0, stored_total = 0;
    for (auto const& entry : table) {
        plain_total += entry.plain_length;
        stored_total += entry.compressed_length;
    }

    // One untimed pass first: the table's pages are read from the program file on first touch.
    for (auto const& entry : table) (void)assets::decompress(entry);

    // Ours: every entry, RUNS times; the last run's bytes are kept for the comparison.
    std::vector<std::string> plains(table.size());
    std::vector<double> ours;
    for (int run = 0; run < RUNS; ++run) {
        auto start = Clock::now();
        for (std::size_t i = 0; i < table.size(); ++i) {
            auto plain = assets::decompress(table[i]);
            if (!plain) {
                std::fprintf(stderr, "ui_assets: %s\n", plain.error().c_str());
                return 1;
            }
            plains[i] = std::move(*plain);
        }
        ours.push_back(ms_since(start));
    }
    std::string ours_all;
    for (auto const& plain : plains) ours_all += plain;

    // The peer: the same stored bytes as files, decoded in one run.
    auto folder = std::filesystem::temp_directory_path() / fmt::format("pm-bench-ui-assets-{}", ::getpid());
    std::filesystem::create_directories(folder);
    std::vector<std::string> args = {"-d", "-f", "-k"};
    for (std::size_t i = 0; i < table.size(); ++i) {
        auto path = folder / fmt::format("{:04}.br", i);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<char const*>(table[i].data), static_cast<std::streamsize>(table[i].compressed_length));
        args.push_back(path.string());
    }
    std::string peer_all;
    std::vector<double> peer;
    for (int run = 0; run < RUNS; ++run) {
        auto start = Clock::now();
        auto decoded = proc::capture({.program = brotli, .args = args}, std::nullopt, std::chrono::seconds(60));
        peer.push_back(ms_since(start));
        if (!decoded || !decoded->exit.success()) {
            std::fprintf(stderr, "ui_assets: brotli -d failed: %s\n", decoded ? decoded->err.c_str() : decoded.error().c_str());
            std::filesystem::remove_all(folder);
            return 1;
        }
    }
    for (std::size_t i = 0; i < table.size(); ++i) {
        std::ifstream in(folder / fmt::format("{:04}", i), std::ios::binary);
        peer_all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::filesystem::remove_all(folder);

    // Serving: the scheme handler's whole reply for every entry, and for the main bundle alone.
    std::string bundle;
    for (auto const& entry : table)
        if (entry.path.starts_with("/assets/index-") && entry.path.ends_with(".js")) bundle = std::string(entry.path);
    std::vector<double> serve_all, serve_bundle;
    std::size_t bundle_bytes = 0;
    int failures = 0;
    for (int run = 0; run < RUNS; ++run) {
        auto start = Clock::now();
        for (auto const& entry : table)
            if (framework::scheme::resolve(fmt::format("{}{}", framework::scheme::ORIGIN, entry.path)).status != 200) ++failures;
        serve_all.push_back(ms_since(start));
        if (bundle.empty()) continue;
        start = Clock::now();
        auto reply = framework::scheme::resolve(fmt::format("{}{}", framework::scheme::ORIGIN, bundle));
        serve_bundle.push_back(ms_since(start));
        bundle_bytes = reply.body.size();
        if (reply.status != 200) ++failures;
    }

    double a = median(ours), b = median(peer);
    fmt::print("embedded interface: {} entries, {:.2f} MB plain, {:.2f} MB stored (median of {} runs)\n", table.size(),
               plain_total / 1e6, stored_total / 1e6, RUNS);
    fmt::print("decode every entry: ours {:.2f} ms ({:.0f} MB/s), brotli -d {:.2f} ms ({:.0f} MB/s), ratio {:.2f}, "
               "bytes {}\n",
               a, mb_per_s(plain_total, a), b, mb_per_s(plain_total, b), a / b,
               ours_all == peer_all ? "equal" : "DIFFERENT");
    fmt::print("serve through the scheme: all entries {:.2f} ms; main bundle {} ({:.2f} MB) {:.2f} ms; failures {}\n",
               median(serve_all), bundle.empty() ? "(none)" : bundle, bundle_bytes / 1e6,
               serve_bundle.empty() ? 0.0 : median(serve_bundle), failures);
    return ours_all == peer_all && failures == 0 ? 0 : 1;
}
