// Per-call cost of opencode::get("/session") with a fresh connection each call, beside ApacheBench
// (`ab -n 200 -c 1 -A opencode:<password>`, also one connection per request) against the same opencode,
// in alternating rounds of 200 calls; the figure is the mean time per call.
#include "opencode_common.h"
#include "side_by_side.h"

#include "proc/proc.h"

#include <fmt/core.h>

#include <regex>

namespace {

using namespace bench;

constexpr int CALLS = 200;
constexpr int ROUNDS = 7;

double figure(std::string const& text, std::string const& pattern) {
    std::smatch match;
    return std::regex_search(text, match, std::regex(pattern)) ? std::stod(match[1]) : -1.0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fmt::print(stderr, "usage: bench_opencode_calls <build folder (with binaries/opencode)>\n");
        return 2;
    }
    auto home = private_home();
    App app;
    auto server = core::ensure_server(app.handle(), bench::absolute(argv[1]));
    if (!server) bench::fail_side("opencode_calls", "ensure_server: " + server.error());
    if (!poll_until_ready(*server)) bench::fail_side("opencode_calls", "opencode did not answer");
    auto client = opencode::client(*server, "");

    auto ours = [&]() -> Result<double> {
        auto start = Clock::now();
        for (int i = 0; i < CALLS; ++i) {
            auto answer = opencode::get(client, "/session");
            if (!answer) return fail(answer.error());
            if (!answer->is_array()) return fail("GET /session answered no array");
        }
        return milliseconds(Clock::now() - start) / CALLS;
    };
    // The same target ours requests: the empty directory query included.
    auto peer = [&]() -> Result<double> {
        auto ab = proc::capture({.program = "ab", .args = {"-q", "-n", std::to_string(CALLS), "-c", "1", "-A",
                                                           "opencode:" + server->password, server->url + "/session?directory="}},
                                std::nullopt, std::chrono::minutes(5));
        if (!ab) return fail("ab: " + ab.error());
        if (!ab->exit.success()) return fail("ab: " + ab->err);
        if (figure(ab->out, R"(Failed requests:\s+(\d+))") != 0 || figure(ab->out, R"(Non-2xx responses:\s+(\d+))") > 0)
            return fail("ab: failed requests\n" + ab->out);
        double mean = figure(ab->out, R"(Time per request:\s+([\d.]+) \[ms\] \(mean\))");
        if (mean <= 0) return fail("ab printed no mean\n" + ab->out);
        return mean;
    };
    auto rounds = bench::alternate("opencode_calls", ours, peer, ROUNDS);
    fmt::print("GET /session, fresh connection, mean per call over {} calls a round: ours {:.2f} ms, ab {:.2f} ms, {}\n",
               CALLS, rounds.ours_median(), rounds.peer_median(), bench::ratio_text(rounds));
    app.builder.reset();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return 0;
}
