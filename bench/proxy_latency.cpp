// The phone proxy beside opencode itself in the same run, in alternating rounds: the mean latency of
// GET /session under ab (8 clients, 400 requests a round), then the time of one 20 MB file answer, with the
// SHA-256 of both bodies compared.
#include "opencode_common.h"
#include "side_by_side.h"

#include "base/token.h"
#include "fetch/fetch.h"
#include "http/http.h"
#include "proc/proc.h"
#include "remote/remote.h"

#include <fmt/core.h>
#include <openssl/evp.h>

#include <fstream>
#include <regex>

namespace {

using namespace bench;

constexpr int REQUESTS = 400;
constexpr int CLIENTS = 8;
constexpr int ROUNDS = 7;
// opencode's own time for this answer varies by a fifth from one request to the next (a round's ratio spreads
// 0.2 either side), where the proxy adds a few milliseconds: only many rounds give a median that holds.
constexpr int TRANSFER_ROUNDS = 41;
constexpr std::size_t BIG_BYTES = 20 * 1000 * 1000;

double figure(std::string const& text, std::string const& pattern) {
    std::smatch match;
    return std::regex_search(text, match, std::regex(pattern)) ? std::stod(match[1]) : -1.0;
}

// The mean time per request under ab (its first "Time per request", the one per client).
Result<double> ab(std::vector<std::string> args) {
    auto output = proc::run_bytes("ab", "/", args, std::nullopt, std::chrono::minutes(5));
    if (!output) return fail("ab: " + output.error());
    if (figure(*output, R"(Failed requests:\s+(\d+))") != 0 || figure(*output, R"(Non-2xx responses:\s+(\d+))") > 0)
        return fail("ab: failed requests\n" + *output);
    double mean = figure(*output, R"(Time per request:\s+([\d.]+) \[ms\] \(mean\))");
    if (mean <= 0) return fail("ab printed no mean\n" + *output);
    return mean;
}

struct Transfer {
    double ms = 0;
    std::string sha256;
    std::size_t bytes = 0;
};

Result<Transfer> download(std::string const& url, std::vector<fetch::Header> headers) {
    Transfer out;
    fetch::Request request;
    request.url = url;
    request.headers = std::move(headers);
    request.timeout = std::chrono::minutes(2);
    auto* digest = EVP_MD_CTX_new();
    EVP_DigestInit_ex(digest, EVP_sha256(), nullptr);
    auto start = Clock::now();
    int status = 0;
    auto done = fetch::stream(
        request, [&](int code, std::vector<fetch::Header> const&) { return (status = code), true; },
        [&](std::string_view piece) {
            out.bytes += piece.size();
            EVP_DigestUpdate(digest, piece.data(), piece.size());
            return true;
        });
    out.ms = milliseconds(Clock::now() - start);
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(digest, hash, &length);
    EVP_MD_CTX_free(digest);
    for (unsigned int i = 0; i < length; ++i) out.sha256 += fmt::format("{:02x}", hash[i]);
    if (!done) return fail(fmt::format("download of {} failed: {}", url, done.error().message));
    if (status != 200) return fail(fmt::format("download of {} answered {}", url, status));
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fmt::print(stderr, "usage: bench_proxy_latency <build folder (with binaries/opencode)>\n");
        return 2;
    }
    auto home = private_home();
    auto project = home / "project";
    std::filesystem::create_directories(project);
    {
        std::ofstream big(project / "big.txt", std::ios::binary);
        std::string line = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ the phone proxy bench\n";
        for (std::size_t written = 0; written < BIG_BYTES; written += line.size()) big << line;
    }
    App app;
    auto server = core::ensure_server(app.handle(), bench::absolute(argv[1]));
    if (!server || !poll_until_ready(*server)) {
        fmt::print(stderr, "opencode did not start: {}\n", server ? "no answer" : server.error());
        return 1;
    }

    std::string const token = base::new_token();
    remote::Environment environment;
    auto folder = home / "app";
    environment.app_file = [folder](std::string_view name) -> std::optional<std::string> {
        std::filesystem::create_directories(folder);
        return (folder / std::string(name)).string();
    };
    auto info = *server;
    environment.ensure_server = [info]() -> Result<opencode::ServerInfo> { return info; };
    auto state = remote::init(environment);
    {
        std::lock_guard lock(state->config_mutex);
        state->config = {true, 0, token};
    }
    // Port 0: the system picks one; read it back from the bound server.
    if (auto started = remote::start_server(state); !started) {
        fmt::print(stderr, "{}\n", started.error());
        return 1;
    }
    std::uint16_t port = 0;
    {
        std::lock_guard lock(state->server_mutex);
        port = state->server->port();
    }
    auto phone = fmt::format("http://127.0.0.1:{}/oc", port);

    auto n = std::to_string(REQUESTS), c = std::to_string(CLIENTS);
    auto latency = bench::alternate(
        "proxy_latency",
        [&] { return ab({"-q", "-n", n, "-c", c, "-H", "Authorization: Bearer " + token, phone + "/session"}); },
        [&] { return ab({"-q", "-n", n, "-c", c, "-A", "opencode:" + server->password, server->url + "/session"}); },
        ROUNDS);
    fmt::print("GET /session, {} requests a round, {} clients, mean latency: proxy {:.2f} ms, opencode {:.2f} ms, {}\n",
               REQUESTS, CLIENTS, latency.ours_median(), latency.peer_median(), bench::ratio_text(latency));

    auto query = "/file/content?path=big.txt&directory=" + opencode::form_urlencode(project.string());
    std::string through_sha, straight_sha;
    std::size_t through_bytes = 0, straight_bytes = 0;
    auto transfer = bench::alternate(
        "proxy_latency",
        [&]() -> Result<double> {
            auto got = download(phone + query, {{"Authorization", "Bearer " + token}});
            if (!got) return fail(got.error());
            through_sha = got->sha256;
            through_bytes = got->bytes;
            return got->ms;
        },
        [&]() -> Result<double> {
            auto got = download(server->url + query, {{"Authorization", opencode::basic_auth(*server)}});
            if (!got) return fail(got.error());
            straight_sha = got->sha256;
            straight_bytes = got->bytes;
            return got->ms;
        },
        TRANSFER_ROUNDS);
    if (through_sha != straight_sha) bench::fail_side("proxy_latency", "the proxied 20 MB answer differs from opencode's");
    fmt::print("GET /file/content (20 MB file): proxy {:.0f} ms, opencode {:.0f} ms, {}, bytes {} = {}, sha256 equal\n",
               transfer.ours_median(), transfer.peer_median(), bench::ratio_text(transfer), through_bytes, straight_bytes);
    remote::stop_server(*state);
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return 0;
}
