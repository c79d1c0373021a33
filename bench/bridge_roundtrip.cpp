// Command round-trip through the dev bridge (a trivial command, 10,000 calls) beside a plain loopback
// WebSocket echo on the same server module: the ratio is the bridge's own cost.
#include "devbridge_client.h"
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
constexpr int CALLS = 10000;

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

} // namespace

int main(int argc, char** argv) {
    std::string bin = argc > 1 ? argv[1] : "build/pellmorane";
    std::unique_ptr<proc::Supervised> program;
    std::string home;
    auto url = start_program(bin, program, home);
    if (!url) {
        fmt::print(stderr, "bridge_roundtrip: {}\n", url.error());
        return 1;
    }
    auto client = devclient::Client::connect(*url);
    if (!client) {
        fmt::print(stderr, "bridge_roundtrip: {}\n", client.error());
        return 1;
    }

    int answered = 0;
    std::vector<double> bridge;
    bridge.reserve(CALLS);
    for (int i = 0; i < CALLS + 200; ++i) {
        auto start = Clock::now();
        auto reply = (*client)->call("plugin:app|version", "{}");
        auto elapsed = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        if (i < 200) continue; // warm-up
        if (reply && reply->ok && reply->value == "\"0.2.0\"") ++answered;
        bridge.push_back(elapsed);
    }

    // The peer: an echo over the same server module and the same client library.
    auto server = http::Server::bind("127.0.0.1", 0, [](http::Exchange& exchange) {
        auto socket = exchange.accept_websocket();
        if (!socket) return;
        while (auto message = (*socket)->read()) (*socket)->write_text(*message);
    });
    if (!server) {
        fmt::print(stderr, "bridge_roundtrip: echo server: {}\n", server.error());
        return 1;
    }
    namespace beast = boost::beast;
    boost::asio::io_context io;
    beast::websocket::stream<boost::asio::ip::tcp::socket> echo(io);
    echo.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), (*server)->port()});
    echo.next_layer().set_option(boost::asio::ip::tcp::no_delay(true));
    echo.handshake(fmt::format("127.0.0.1:{}", (*server)->port()), "/");
    echo.text(true);
    std::string const message = R"({"kind":"invoke","id":1,"cmd":"plugin:app|version","key":"0000000000000000000000000000000000000000000000000000000000000000","args":{}})";
    int echoed = 0;
    std::vector<double> peer;
    peer.reserve(CALLS);
    for (int i = 0; i < CALLS + 200; ++i) {
        auto start = Clock::now();
        echo.write(boost::asio::buffer(message));
        beast::flat_buffer buffer;
        echo.read(buffer);
        auto elapsed = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        if (i < 200) continue;
        if (buffer.size() == message.size()) ++echoed;
        peer.push_back(elapsed);
    }

    auto ours = percentiles(bridge);
    auto theirs = percentiles(peer);
    fmt::print("command round-trip ({} calls): bridge p50 {:.1f} us p99 {:.1f} us, echo p50 {:.1f} us p99 {:.1f} us, "
               "ratio p50 {:.2f} p99 {:.2f}, answers {} = {}, echoes {} = {}\n",
               CALLS, ours.p50_us, ours.p99_us, theirs.p50_us, theirs.p99_us, ours.p50_us / theirs.p50_us,
               ours.p99_us / theirs.p99_us, answered, CALLS, echoed, CALLS);
    program.reset();
    std::filesystem::remove_all(home);
    return answered == CALLS && echoed == CALLS ? 0 : 1;
}
