// watch_start on ≈20k folders beside inotifywait -r -m, and the delay from a write to its event.
// Usage: bench_watch

#include "proc/proc.h"
#include "tree.h"
#include "watch/watch.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

// Time until inotifywait says its watches are set, or -1.
double inotifywait_setup(std::string const& root) {
    std::mutex mutex;
    std::condition_variable ready;
    bool established = false;
    proc::SpawnOptions options;
    options.program = "inotifywait";
    options.args = {"-r", "-m", root};
    auto start = Clock::now();
    double elapsed = -1;
    auto child = proc::Supervised::start(options, [&](proc::OutputEvent const& event) {
        if (event.kind == proc::OutputEvent::Kind::stderr_line && event.line.find("Watches established") != std::string::npos) {
            std::lock_guard lock(mutex);
            elapsed = ms_since(start);
            established = true;
            ready.notify_all();
        }
    });
    if (!child) return -1;
    std::unique_lock lock(mutex);
    ready.wait_for(lock, std::chrono::minutes(1), [&] { return established; });
    lock.unlock();
    child->reset();
    return elapsed;
}

} // namespace

int main() {
    if (!proc::find_program("inotifywait")) {
        std::fprintf(stderr, "bench_watch needs inotifywait (inotify-tools)\n");
        return 1;
    }
    bench_files::TempTree temp;
    auto const root = temp.root() / "tree";
    constexpr int TOP = 20, PER_TOP = 1000; // 20,000 folders below the root
    for (int a = 0; a < TOP; ++a)
        for (int b = 0; b < PER_TOP; ++b) std::filesystem::create_directories(root / ("t" + std::to_string(a)) / ("f" + std::to_string(b)));

    std::vector<double> ours, peer;
    for (int round = 0; round < 3; ++round) {
        watch::WatchState state;
        auto start = Clock::now();
        auto started = watch::start(state, root.string(), [](watch::FsChange const&) {});
        if (!started) {
            std::fprintf(stderr, "watch_start failed: %s\n", started.error().c_str());
            return 1;
        }
        ours.push_back(ms_since(start));
        watch::stop(state);
        peer.push_back(inotifywait_setup(root.string()));
    }

    // Latency: one write at a time, timed until its event arrives.
    std::mutex mutex;
    std::condition_variable arrived;
    std::string waiting_for;
    bool seen = false;
    watch::WatchState state;
    auto started = watch::start(state, root.string(), [&](watch::FsChange const& change) {
        std::lock_guard lock(mutex);
        if (std::find(change.paths.begin(), change.paths.end(), waiting_for) != change.paths.end()) {
            seen = true;
            arrived.notify_all();
        }
    });
    if (!started) return 1;
    std::vector<double> delays;
    int lost = 0;
    for (int i = 0; i < 40; ++i) {
        auto file = (root / ("t" + std::to_string(i % TOP)) / ("f" + std::to_string((i * 37) % PER_TOP)) / ("w" + std::to_string(i))).string();
        std::unique_lock lock(mutex);
        waiting_for = file;
        seen = false;
        lock.unlock();
        auto start = Clock::now();
        bench_files::write_file(file, "x");
        lock.lock();
        if (arrived.wait_for(lock, std::chrono::seconds(5), [&] { return seen; })) delays.push_back(ms_since(start));
        else ++lost;
    }
    watch::stop(state);
    std::printf("watch_start (%d folders): ours %.1f ms, inotifywait -r -m %.1f ms, ratio %.2f (medians of 3)\n", TOP * PER_TOP + TOP,
                median(ours), median(peer), median(ours) / median(peer));
    if (delays.empty()) {
        std::printf("write to event: no event arrived\n");
        return 1;
    }
    std::printf("write to event: p50 %.1f ms, p95 %.1f ms (at least 220 by design, aim p95 < 400), events %zu of 40, lost %d\n",
                percentile(delays, 0.5), percentile(delays, 0.95), delays.size(), lost);
    return lost == 0 ? 0 : 1;
}
