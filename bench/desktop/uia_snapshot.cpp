// Snapshot time of the widget zoo at 350 and at 1,500 elements, beside a walk of the same window with
// python3-pyatspi reading the same fields (run under tests/desktop-session.sh). Rounds alternate the two
// sides after a warm-up of each; medians and 95th percentiles of 20 rounds, the median ratio, and the
// accessibility-bus messages our backend sent per listed element.

#include "../side_by_side.h"
#include "line_peer.h"
#include "desktop/uia/detail/job.h"
#include "fixtures/zoo_driver.h"

#include <fmt/core.h>

#include <thread>

namespace {

constexpr char const* BENCH = "bench_uia_snapshot";
constexpr int ROUNDS = 20;

double p95(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(values.size() * 0.95))];
}

// The Python walker, kept running so that its start-up is not measured.
class Peer {
public:
    Peer() : m_peer(BENCH, "/usr/bin/python3", {PM_UIA_PYATSPI}) {}
    Result<std::pair<double, long>> walk(pid_t pid, std::size_t max, std::string const& title) {
        auto answer = m_peer.ask(fmt::format("walk {} {} {}", pid, max, title));
        if (!answer) return fail(answer.error());
        double ms = 0;
        long count = 0;
        if (std::sscanf(answer->c_str(), "%lf %ld", &ms, &count) != 2) return fail(*answer);
        return std::pair{ms, count};
    }

private:
    bench::LinePeer m_peer;
};

std::size_t lines_of(std::string const& text) {
    std::size_t lines = 0;
    for (std::size_t at = 0; at < text.size();) {
        auto end = text.find('\n', at);
        std::string_view line(text.data() + at, (end == std::string::npos ? text.size() : end) - at);
        if (line.find("- ") != std::string_view::npos && line.find(" [e") != std::string_view::npos) ++lines;
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return lines;
}

std::uint64_t round_trips(desktop::uia::Reader& reader) {
    auto got = reader.run_job<std::uint64_t>([](desktop::uia::Context& context) -> Result<std::uint64_t> {
        return context.tree->round_trips();
    });
    return got ? *got : 0;
}

void bench_window(desktop::uia::Reader& reader, Peer& peer, desktop_test::Zoo& zoo, unsigned long window,
                  std::string const& title, std::size_t max) {
    std::size_t lines = 0;
    long walked = 0;
    auto ours = [&]() -> Result<double> {
        auto start = std::chrono::steady_clock::now();
        auto text = reader.snapshot(window, std::nullopt, max);
        double ms = bench::ms_between(start, std::chrono::steady_clock::now());
        if (!text) return fail(text.error());
        lines = lines_of(*text);
        return ms;
    };
    auto theirs = [&]() -> Result<double> {
        auto got = peer.walk(zoo.pid(), max, title);
        if (!got) return fail(got.error());
        walked = got->second;
        return got->first;
    };
    auto rounds = bench::alternate(BENCH, ours, theirs, ROUNDS);
    std::uint64_t before = round_trips(reader);
    (void)ours();
    std::uint64_t trips = round_trips(reader) - before;
    fmt::print("snapshot of the zoo at {} elements: ours median {:.1f} ms, p95 {:.1f} ms; pyatspi median {:.1f} ms, "
               "p95 {:.1f} ms; {}; elements {} listed / {} walked; bus round trips per listed element {:.2f}\n",
               max, rounds.ours_median(), p95(rounds.ours), rounds.peer_median(), p95(rounds.peer),
               bench::ratio_text(rounds), lines, walked, lines ? static_cast<double>(trips) / lines : 0.0);
}

} // namespace

int main() {
    auto zoo = desktop_test::Zoo::start();
    if (!zoo) bench::fail_side(BENCH, zoo.error());
    unsigned long small = (*zoo)->open("zoo", "Zoo de widgets");
    unsigned long big = (*zoo)->open("zoo-big", "Zoo grande");
    if (!small || !big) bench::fail_side(BENCH, "the zoo windows did not open");
    desktop::uia::Reader reader;
    // Until the application has exported its windows and its cache.
    for (int i = 0; i < 100; ++i) {
        auto text = reader.snapshot(big, std::nullopt, 1500);
        if (text && lines_of(*text) >= 1500) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    Peer peer;
    bench_window(reader, peer, **zoo, small, "Zoo de widgets", 350);
    bench_window(reader, peer, **zoo, big, "Zoo grande", 1500);
    return 0;
}
