// Per-call cost of opencode::get("/session") with a fresh connection each call, 1,000 calls, beside
// ApacheBench (`ab -n 1000 -c 1 -A opencode:<password>`, also one connection per request) against the same
// opencode in the same run.
#include "opencode_common.h"

#include "proc/proc.h"

#include <fmt/core.h>

#include <regex>

namespace {

using namespace bench;

constexpr int CALLS = 1000;

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fmt::print(stderr, "usage: bench_opencode_calls <build folder (with binaries/opencode)>\n");
        return 2;
    }
    auto home = private_home();
    App app;
    auto server = core::ensure_server(app.handle(), std::string(argv[1]));
    if (!server || !poll_until_ready(*server)) {
        fmt::print(stderr, "opencode did not start: {}\n", server ? "no answer" : server.error());
        return 1;
    }
    auto client = opencode::client(*server, "");
    for (int i = 0; i < 20; ++i) (void)opencode::get(client, "/session"); // warm both paths alike

    std::vector<double> samples;
    int arrays = 0;
    for (int i = 0; i < CALLS; ++i) {
        auto start = Clock::now();
        auto answer = opencode::get(client, "/session");
        samples.push_back(milliseconds(Clock::now() - start));
        arrays += answer && answer->is_array();
    }

    // The same target ours requests: the empty directory query included.
    auto ab = proc::capture({.program = "ab", .args = {"-q", "-n", std::to_string(CALLS), "-c", "1", "-A",
                                                       "opencode:" + server->password, server->url + "/session?directory="}},
                            std::nullopt, std::chrono::minutes(5));
    if (!ab || !ab->exit.success()) {
        fmt::print(stderr, "ab failed: {}\n", ab ? ab->err : ab.error());
        return 1;
    }
    auto figure = [&](std::string const& pattern) {
        std::smatch match;
        return std::regex_search(ab->out, match, std::regex(pattern)) ? std::stod(match[1]) : -1.0;
    };
    double ab_p50 = figure(R"(\n\s*50%\s+(\d+))"), ab_p99 = figure(R"(\n\s*99%\s+(\d+))");
    double ab_mean = figure(R"(Time per request:\s+([\d.]+) \[ms\] \(mean\))");
    double failed = figure(R"(Failed requests:\s+(\d+))");
    double non2xx = std::max(0.0, figure(R"(Non-2xx responses:\s+(\d+))"));
    double p50 = percentile(samples, 0.5), p99 = percentile(samples, 0.99);
    double mean = 0;
    for (auto s : samples) mean += s / CALLS;
    fmt::print("GET /session, fresh connection, {} calls: ours p50 {:.2f} ms p99 {:.2f} ms mean {:.2f} ms; "
               "ab p50 {:.0f} ms p99 {:.0f} ms mean {:.2f} ms; mean ratio {:.2f}; arrays {} = {}, ab failed {} non-2xx {}\n",
               CALLS, p50, p99, mean, ab_p50, ab_p99, ab_mean, mean / ab_mean, arrays, CALLS, failed, non2xx);
    app.builder.reset();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return arrays == CALLS && failed == 0 && non2xx == 0 ? 0 : 1;
}
