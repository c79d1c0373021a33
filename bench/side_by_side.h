#pragma once

// Ours and a peer measured fairly: one warm-up of each, then rounds that alternate the two sides
// (A B, B A, A B ...), each round giving one ratio; the median of those ratios is the figure. A side that
// fails ends the benchmark with its text and a non-zero exit, never a ratio of -1.

#include "base/result.h"

#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

inline constexpr int DEFAULT_ROUNDS = 7;

// One measurement of a side (milliseconds, microseconds, ...: lower is better), or the side's error.
using Measure = std::function<Result<double>()>;

struct Rounds {
    std::vector<double> ours, peer, ratios;
    static double median(std::vector<double> values) {
        if (values.empty()) return 0;
        std::sort(values.begin(), values.end());
        auto const n = values.size();
        return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    }
    double ours_median() const { return median(ours); }
    double peer_median() const { return median(peer); }
    double ratio_median() const { return median(ratios); }
    int count() const { return static_cast<int>(ratios.size()); }
};

// Prints "<bench>: <text>" on standard error and exits 1.
[[noreturn]] inline void fail_side(std::string_view bench, std::string_view text) {
    fmt::print(stderr, "{}: {}\n", bench, text);
    std::fflush(stdout);
    std::exit(1);
}

inline Rounds alternate(std::string_view bench, Measure const& ours, Measure const& peer, int rounds = DEFAULT_ROUNDS) {
    auto take = [&](Measure const& side, std::string_view which) {
        auto value = side();
        if (!value) fail_side(bench, fmt::format("{}: {}", which, value.error()));
        return *value;
    };
    (void)take(ours, "ours");
    (void)take(peer, "peer");
    Rounds out;
    for (int i = 0; i < rounds; ++i) {
        // Who goes first changes every round: a side that always follows the other gets its caches or its
        // collector's debts.
        double a = 0, b = 0;
        if (i % 2 == 0) {
            a = take(ours, "ours");
            b = take(peer, "peer");
        } else {
            b = take(peer, "peer");
            a = take(ours, "ours");
        }
        out.ours.push_back(a);
        out.peer.push_back(b);
        out.ratios.push_back(b > 0 ? a / b : 0);
    }
    return out;
}

// "median ratio 1.02 (7 rounds)".
inline std::string ratio_text(Rounds const& rounds) {
    return fmt::format("median ratio {:.2f} ({} rounds)", rounds.ratio_median(), rounds.count());
}

// A path given on the command line, made absolute against the folder the benchmark was started in.
inline std::string absolute(std::string const& path) { return std::filesystem::absolute(path).lexically_normal().string(); }

inline double ms_between(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point end) {
    return std::chrono::duration<double, std::milli>(end - start).count();
}

} // namespace bench
