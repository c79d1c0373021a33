// watch_start on ≈20k folders beside inotifywait -r -m, and the delay from a write to its event.
// Usage: bench_watch

#include "proc/proc.h"
#include "side_by_side.h"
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

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

// Time until inotifywait says its watches are set.
Result<double> inotifywait_setup(std::string const& root) {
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
    if (!child) return fail("inotifywait: " + child.error());
    std::unique_lock lock(mutex);
    ready.wait_for(lock, std::chrono::minutes(1), [&] { return established; });
    lock.unlock();
    child->reset();
    if (elapsed < 0) return fail("inotifywait never said its watches were established");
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

    auto setup = bench::alternate(
        "watch",
        [&]() -> Result<double> {
            watch::WatchState state;
            auto start = Clock::now();
            auto started = watch::start(state, root.string(), [](watch::FsChange const&) {});
            double const ms = ms_since(start);
            watch::stop(state);
            if (!started) return fail("watch_start: " + started.error());
            return ms;
        },
        [&] { return inotifywait_setup(root.string()); }, 5);

    // Latency: one write at a time, timed until its event arrives, beside inotifywait's line for it.
    std::mutex mutex;
    std::condition_variable arrived;
    std::string waiting_for;
    bool seen = false;
    enum class Side { ours, peer } timing = Side::ours;
    // The last write of a turn, and which watchers have reported it.
    std::string turn_end;
    bool ours_saw_end = false, peer_saw_end = false;
    // Only the side being timed counts: both watchers see every write.
    auto notice = [&](std::string const& path, Side from) {
        std::lock_guard lock(mutex);
        if (from == timing && !waiting_for.empty() && path == waiting_for) {
            seen = true;
            arrived.notify_all();
        }
        if (!turn_end.empty() && path == turn_end) {
            (from == Side::ours ? ours_saw_end : peer_saw_end) = true;
            arrived.notify_all();
        }
    };
    watch::WatchState state;
    auto started = watch::start(state, root.string(), [&](watch::FsChange const& change) {
        for (auto const& path : change.paths) notice(path, Side::ours);
    });
    if (!started) bench::fail_side("watch", started.error());
    bool peer_ready = false;
    proc::SpawnOptions options;
    options.program = "inotifywait";
    options.args = {"-r", "-m", "-e", "close_write", "--format", "%w%f", root.string()};
    auto peer_watch = proc::Supervised::start(options, [&](proc::OutputEvent const& event) {
        if (event.kind == proc::OutputEvent::Kind::stderr_line && event.line.find("Watches established") != std::string::npos) {
            std::lock_guard lock(mutex);
            peer_ready = true;
            arrived.notify_all();
        }
        if (event.kind == proc::OutputEvent::Kind::stdout_line) notice(event.line, Side::peer);
    });
    if (!peer_watch) bench::fail_side("watch", "inotifywait: " + peer_watch.error());
    {
        std::unique_lock lock(mutex);
        if (!arrived.wait_for(lock, std::chrono::minutes(1), [&] { return peer_ready; }))
            bench::fail_side("watch", "inotifywait never said its watches were established");
    }
    int written = 0;
    // The p50 of eight writes, each timed until `seen` turns true. A turn ends once both watchers have
    // reported its writes (untimed): the other side's writes would otherwise still be on their way to a
    // watcher, or held in its batch, when the next turn starts, and which side that is changes with the order.
    auto writes = [&](char const* side) -> Result<double> {
        std::vector<double> delays;
        std::string file;
        for (int i = 0; i < 8; ++i, ++written) {
            file = (root / ("t" + std::to_string(written % TOP)) / ("f" + std::to_string((written * 37) % PER_TOP)) /
                    (std::string(side) + std::to_string(written)))
                       .string();
            std::unique_lock lock(mutex);
            waiting_for = file;
            seen = false;
            if (i == 7) {
                turn_end = file;
                ours_saw_end = peer_saw_end = false;
            }
            lock.unlock();
            auto start = Clock::now();
            bench_files::write_file(file, "x");
            lock.lock();
            if (!arrived.wait_for(lock, std::chrono::seconds(5), [&] { return seen; }))
                return fail(std::string(side) + ": no event within 5 s for " + file);
            delays.push_back(ms_since(start));
        }
        std::unique_lock lock(mutex);
        if (!arrived.wait_for(lock, std::chrono::seconds(5), [&] { return ours_saw_end && peer_saw_end; }))
            return fail(std::string(side) + ": a watcher reported no event within 5 s for " + file);
        turn_end.clear();
        return percentile(delays, 0.5);
    };
    auto timed = [&](Side side) {
        std::lock_guard lock(mutex);
        timing = side;
    };
    auto latency = bench::alternate(
        "watch", [&] { timed(Side::ours); return writes("ours"); }, [&] { timed(Side::peer); return writes("peer"); }, 5);
    watch::stop(state);
    peer_watch->reset();
    std::printf("watch_start (%d folders): ours %.1f ms, inotifywait -r -m %.1f ms, %s\n", TOP * PER_TOP + TOP,
                setup.ours_median(), setup.peer_median(), bench::ratio_text(setup).c_str());
    std::printf("write to event (p50 of 8 writes a round; ours waits at least 220 ms by design): ours %.1f ms, "
                "inotifywait %.1f ms, %s\n",
                latency.ours_median(), latency.peer_median(), bench::ratio_text(latency).c_str());
    return 0;
}
