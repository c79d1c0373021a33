// The browser bridge beside the MCP SDK's own stdio client, driving the same Playwright MCP (tests/e2e's
// pinned package, headless Chromium) against the same static loopback page: cold start to "ready"
// (initialize + tools/list) and the latency of "browser_snapshot", 50 calls per round. The sides
// alternate over rounds after a warm-up of each.
//
//   bench_browser_bridge <source folder>
#include "desktop/browser/browser.h"
#include "http/http.h"
#include "json/json.h"
#include "proc/proc.h"

#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int ROUNDS = 5;
constexpr int CALLS = 50;

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    auto n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Sample {
    double start_ms = 0;
    double call_ms = 0; // median of the round's calls
};

[[noreturn]] void die(std::string const& side, std::string const& text) {
    fmt::print(stderr, "bench_browser_bridge: {}: {}\n", side, text);
    std::exit(1);
}

std::vector<std::string> playwright_argv(std::string const& cli) {
    return {"node", cli, "--headless", "--browser", "chromium", "--executable-path", "/usr/bin/chromium", "--isolated",
            "--no-sandbox"};
}

Sample ours(std::vector<std::string> const& argv, std::string const& url) {
    setenv(desktop::browser::ARGV_VARIABLE, json::dump(nlohmann::json(argv)).c_str(), 1);
    auto began = Clock::now();
    if (auto started = desktop::browser::start(); !started) die("ours", started.error());
    Sample sample{milliseconds(Clock::now() - began)};
    if (auto went = desktop::browser::call_tool("navigate", {{"url", url}}); !went) die("ours", went.error());
    std::vector<double> calls;
    for (int i = 0; i < CALLS; ++i) {
        auto t = Clock::now();
        auto snapshot = desktop::browser::call_tool("snapshot", nlohmann::json::object());
        calls.push_back(milliseconds(Clock::now() - t));
        if (!snapshot) die("ours", snapshot.error());
        if (json::dump(*snapshot).find("Hola puente") == std::string::npos) die("ours", "the snapshot lacks the title");
    }
    desktop::browser::stop();
    sample.call_ms = median(calls);
    return sample;
}

Sample peer(std::string const& script, std::string const& e2e, std::vector<std::string> const& argv,
            std::string const& url) {
    std::vector<std::string> args{script, e2e, url, std::to_string(CALLS)};
    args.insert(args.end(), argv.begin(), argv.end());
    auto ran = proc::capture({.program = "node", .args = args}, std::nullopt, std::chrono::minutes(5));
    if (!ran) die("peer", ran.error());
    if (!ran->exit.success()) die("peer", ran->err);
    auto answer = json::parse(ran->out);
    if (!answer) die("peer", answer.error() + ": " + ran->out);
    if (!(*answer)["snapshot_ok"].get<bool>()) die("peer", "the snapshot lacks the title");
    return {(*answer)["start_ms"].get<double>(), median((*answer)["call_ms"].get<std::vector<double>>())};
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fmt::print(stderr, "usage: bench_browser_bridge <source folder>\n");
        return 2;
    }
    proc::ignore_sigpipe();
    std::filesystem::path source = std::filesystem::absolute(argv[1]);
    auto e2e = (source / "tests/e2e").string();
    auto cli = (source / "tests/e2e/node_modules/@playwright/mcp/cli.js").string();
    auto script = (source / "bench/desktop/browser_direct.mjs").string();
    // Playwright writes page files into its working folder.
    auto work = std::filesystem::temp_directory_path() / ("pm-bench-browser-" + std::to_string(getpid()));
    std::filesystem::create_directories(work);
    std::filesystem::current_path(work);

    auto site = http::Server::bind("127.0.0.1", 0, [](http::Exchange& exchange) {
        exchange.respond({200, {{"Content-Type", "text/html; charset=utf-8"}},
                          "<!doctype html><title>Hola puente</title><h1>Página fija</h1><ul>"
                          "<li><a href=\"/a\">uno</a></li><li><button>dos</button></li></ul>"});
    });
    if (!site) die("page", site.error());
    auto url = fmt::format("http://127.0.0.1:{}/", (*site)->port());
    auto pw = playwright_argv(cli);

    ours(pw, url); // warm-up of each side
    peer(script, e2e, pw, url);
    std::vector<double> start_ratios, call_ratios, our_starts, peer_starts, our_calls, peer_calls;
    for (int round = 0; round < ROUNDS; ++round) {
        auto a = ours(pw, url);
        auto b = peer(script, e2e, pw, url);
        our_starts.push_back(a.start_ms);
        peer_starts.push_back(b.start_ms);
        our_calls.push_back(a.call_ms);
        peer_calls.push_back(b.call_ms);
        start_ratios.push_back(a.start_ms / b.start_ms);
        call_ratios.push_back(a.call_ms / b.call_ms);
    }
    fmt::print("browser bridge cold start to ready: bridge {:.0f} ms, direct SDK client {:.0f} ms, median ratio {:.2f} "
               "({} rounds)\n",
               median(our_starts), median(peer_starts), median(start_ratios), ROUNDS);
    fmt::print("browser bridge browser_snapshot call: bridge {:.2f} ms, direct SDK client {:.2f} ms, median ratio {:.2f} "
               "({} rounds x {} calls), snapshots with the title {} = {}\n",
               median(our_calls), median(peer_calls), median(call_ratios), ROUNDS, CALLS, ROUNDS * CALLS,
               ROUNDS * CALLS);
    std::filesystem::current_path(source);
    std::error_code ignored;
    std::filesystem::remove_all(work, ignored);
    return 0;
}
