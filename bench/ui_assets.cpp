// The embedded interface: every table entry decoded by our decoder and, in the same run, by Debian's
// brotli program on the same stored bytes (one process for all of them, so its start-up counts once; it
// writes each result to a file beside its input, as it takes no standard output for several files);
// then serving every entry through the scheme handler (decompress + reply) beside decoding alone.
#include "framework/assets.h"
#include "framework/scheme.h"
#include "proc/proc.h"
#include "side_by_side.h"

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
constexpr int RUNS = 9;

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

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

    // The peer's input: the same stored bytes as files, decoded in one run.
    auto folder = std::filesystem::temp_directory_path() / fmt::format("pm-bench-ui-assets-{}", ::getpid());
    std::filesystem::create_directories(folder);
    std::vector<std::string> args = {"-d", "-f", "-k"};
    for (std::size_t i = 0; i < table.size(); ++i) {
        auto path = folder / fmt::format("{:04}.br", i);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<char const*>(table[i].data), static_cast<std::streamsize>(table[i].compressed_length));
        args.push_back(path.string());
    }

    // Ours: every entry; the last round's bytes are kept for the comparison. The warm-up also reads the
    // table's pages from the program file.
    std::vector<std::string> plains(table.size());
    auto ours = [&]() -> Result<double> {
        auto start = Clock::now();
        for (std::size_t i = 0; i < table.size(); ++i) {
            auto plain = assets::decompress(table[i]);
            if (!plain) return fail(plain.error());
            plains[i] = std::move(*plain);
        }
        return ms_since(start);
    };
    auto peer = [&]() -> Result<double> {
        auto start = Clock::now();
        auto decoded = proc::capture({.program = brotli, .args = args}, std::nullopt, std::chrono::seconds(60));
        double const ms = ms_since(start);
        if (!decoded) return fail("brotli -d: " + decoded.error());
        if (!decoded->exit.success()) return fail("brotli -d: " + decoded->err);
        return ms;
    };
    auto decode = bench::alternate("ui_assets", ours, peer, RUNS);
    std::string ours_all, peer_all;
    for (auto const& plain : plains) ours_all += plain;
    for (std::size_t i = 0; i < table.size(); ++i) {
        std::ifstream in(folder / fmt::format("{:04}", i), std::ios::binary);
        peer_all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::filesystem::remove_all(folder);

    // Serving: the scheme handler's whole reply for every entry, beside decoding them alone (the reply's own
    // cost is the difference).
    auto serve = bench::alternate(
        "ui_assets",
        [&]() -> Result<double> {
            auto start = Clock::now();
            for (auto const& entry : table) {
                auto const reply = framework::scheme::resolve(fmt::format("{}{}", framework::scheme::ORIGIN, entry.path));
                if (reply.status != 200) return fail(fmt::format("{} answered {}", entry.path, reply.status));
            }
            return ms_since(start);
        },
        ours, RUNS);

    double a = decode.ours_median(), b = decode.peer_median();
    fmt::print("decode every entry ({} entries, {:.2f} MB plain, {:.2f} MB stored): ours {:.2f} ms ({:.0f} MB/s), "
               "brotli -d {:.2f} ms ({:.0f} MB/s), {}, bytes {}\n",
               table.size(), plain_total / 1e6, stored_total / 1e6, a, mb_per_s(plain_total, a), b,
               mb_per_s(plain_total, b), bench::ratio_text(decode), ours_all == peer_all ? "equal" : "DIFFERENT");
    fmt::print("serve every entry through the scheme: {:.2f} ms, decoding alone {:.2f} ms, {}\n", serve.ours_median(),
               serve.peer_median(), bench::ratio_text(serve));
    return ours_all == peer_all ? 0 : 1;
}
