// Command round-trip through the dev bridge (a trivial command) beside a plain loopback WebSocket echo on
// the same server module, in alternating rounds of 1,000 calls: the ratio is the bridge's own cost.
#include "devbridge_client.h"
#include "side_by_side.h"
#include "http/http.h"
#include "proc/proc.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int CALLS_PER_ROUND = 1000;
constexpr int ROUNDS = 10;

struct Figures {
    double p50_us, p99_us;
};

Figures percentiles(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

Result<std::string> start_program(std::string const& bin, std::unique_ptr<proc::Supervised>& child, std::string& home_dir) {
    std::mutex mutex;
    std::condition_variable changed;
    std::string url;
    bool ended = false;
    // A home of its own: a running instance of the user's would otherwise take the launch over.
    char home_template[] = "/tmp/pellmorane-bench-XXXXXX";
    char const* home = mkdtemp(home_template);
    if (!home) return fail("no temporary folder");
    std::string const dir(home);
    home_dir = dir;
    proc::SpawnOptions options{.program = bin, .args = {"--headless"}};
    options.env = {{"HOME", dir}, {"XDG_RUNTIME_DIR", dir}, {"XDG_DATA_HOME", dir + "/data"},
                   {"XDG_CONFIG_HOME", dir + "/config"}, {"XDG_CACHE_HOME", dir + "/cache"}, {"XDG_STATE_HOME", dir + "/state"}};
    auto started = proc::Supervised::start(options, [&](proc::OutputEvent const& event) {
        std::lock_guard lock(mutex);
        if (event.kind == proc::OutputEvent::Kind::stdout_line && event.line.starts_with("dev-bridge "))
            url = event.line.substr(11);
        if (event.kind == proc::OutputEvent::Kind::terminated) ended = true;
        changed.notify_all();
    });
    if (!started) return fail(started.error());
    child = std::move(*started);
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(30), [&] { return !url.empty() || ended; });
    if (url.empty()) return fail("the program printed no dev-bridge line");
    return url;
}

// The p50 of `calls` round trips, in microseconds; fails when a call gets a wrong answer.
template <class Call>
Result<double> round_p50(int calls, Call const& call) {
    std::vector<double> samples;
    samples.reserve(calls);
    for (int i = 0; i < calls; ++i) {
        auto start = Clock::now();
        if (auto ok = call(); !ok) return fail(ok.error());
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return percentiles(std::move(samples)).p50_us;
}

} // namespace

int main(int argc, char** argv) {
    std::string bin = bench::absolute(argc > 1 ? argv[1] : "build/pellmorane");
    std::unique_ptr<proc::Supervised> program;
    std::string home;
    auto url = start_program(bin, program, home);
    if (!url) bench::fail_side("bridge_roundtrip", url.error());
    auto client = devclient::Client::connect(*url);
    if (!client) bench::fail_side("bridge_roundtrip", client.error());

    // The peer: an echo over the same server module and the same client library.
    auto server = http::Server::bind("127.0.0.1", 0, [](http::Exchange& exchange) {
        auto socket = exchange.accept_websocket();
        if (!socket) return;
        while (auto message = (*socket)->read()) (*socket)->write_text(*message);
    });
    if (!server) bench::fail_side("bridge_roundtrip", "echo server: " + server.error());
    namespace beast = boost::beast;
    boost::asio::io_context io;
    beast::websocket::stream<boost::asio::ip::tcp::socket> echo(io);
    echo.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), (*server)->port()});
    echo.next_layer().set_option(boost::asio::ip::tcp::no_delay(true));
    echo.handshake(fmt::format("127.0.0.1:{}", (*server)->port()), "/");
    echo.text(true);
    std::string const message = R"({"kind":"invoke","id":1,"cmd":"plugin:app|version","key":"0000000000000000000000000000000000000000000000000000000000000000","args":{}})";

    std::vector<double> all_bridge, all_echo;
    auto bridge_call = [&]() -> Status {
        auto reply = (*client)->call("plugin:app|version", "{}");
        if (!reply) return fail(reply.error());
        if (!reply->ok || reply->value != "\"0.2.0\"") return fail("unexpected answer " + reply->value);
        return {};
    };
    auto echo_call = [&]() -> Status {
        beast::error_code ec;
        echo.write(boost::asio::buffer(message), ec);
        beast::flat_buffer buffer;
        if (!ec) echo.read(buffer, ec);
        if (ec) return fail("echo: " + ec.message());
        if (buffer.size() != message.size()) return fail("echo: wrong length");
        return {};
    };
    auto rounds = bench::alternate(
        "bridge_roundtrip", [&] { return round_p50(CALLS_PER_ROUND, bridge_call); },
        [&] { return round_p50(CALLS_PER_ROUND, echo_call); }, ROUNDS);
    fmt::print("command round-trip ({} rounds of {} calls, p50 per round): bridge {:.1f} us, echo {:.1f} us, {}, "
               "answers {} = {}\n",
               ROUNDS, CALLS_PER_ROUND, rounds.ours_median(), rounds.peer_median(), bench::ratio_text(rounds),
               ROUNDS * CALLS_PER_ROUND, ROUNDS * CALLS_PER_ROUND);
    program.reset();
    std::filesystem::remove_all(home);
    return 0;
}
