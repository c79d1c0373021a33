// Cold start of opencode: from ensure_server to the first 2xx of GET /session, in alternating rounds, beside opencode
// started directly (`opencode serve --port P --hostname 127.0.0.1`) and polled with the curl program, in
// the same run and the same home. Both sides poll every 20 ms with a 1 s limit per request.
#include "opencode_common.h"
#include "side_by_side.h"

#include "proc/proc.h"

#include <fmt/core.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace bench;

constexpr int RUNS = 7;

int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Ours: ensure_server, then poll until opencode answers.
Result<double> ours(std::string const& program_folder) {
    App app;
    auto start = Clock::now();
    auto server = core::ensure_server(app.handle(), program_folder);
    if (!server) return fail("ensure_server: " + server.error());
    if (!poll_until_ready(*server)) return fail("opencode started by ensure_server never answered");
    return milliseconds(Clock::now() - start);
}

// The peer: the same executable started directly, polled by curl.
Result<double> peer(std::string const& executable) {
    int port = free_port();
    std::string password = "benchmark-password";
    auto start = Clock::now();
    auto child = proc::Process::spawn({.program = executable,
                                       .args = {"serve", "--port", std::to_string(port), "--hostname", "127.0.0.1"},
                                       .env = {{"OPENCODE_SERVER_USERNAME", "opencode"}, {"OPENCODE_SERVER_PASSWORD", password}}});
    if (!child) return fail("opencode: " + child.error());
    auto url = fmt::format("http://127.0.0.1:{}/session", port);
    auto end = Clock::now() + 120s;
    while (Clock::now() < end) {
        auto polled = proc::capture({.program = "curl", .args = {"-s", "-m", "1", "-o", "/dev/null", "-w", "%{http_code}",
                                                                 "-u", "opencode:" + password, url}},
                                    std::nullopt, 5s);
        if (polled && polled->out.starts_with("2")) return milliseconds(Clock::now() - start);
        std::this_thread::sleep_for(20ms);
    }
    return fail("opencode started directly never answered");
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fmt::print(stderr, "usage: bench_opencode_start <build folder (with binaries/opencode)>\n");
        return 2;
    }
    std::string folder = bench::absolute(argv[1]);
    auto home = private_home();
    // The warm-up's first start in a new home also sets up opencode's database.
    auto rounds = bench::alternate("opencode_start", [&] { return ours(folder); },
                                   [&] { return peer(folder + "/binaries/opencode"); }, RUNS);
    fmt::print("opencode cold start to first 2xx: ours {:.0f} ms, direct start + curl {:.0f} ms, {}\n",
               rounds.ours_median(), rounds.peer_median(), bench::ratio_text(rounds));
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return 0;
}
