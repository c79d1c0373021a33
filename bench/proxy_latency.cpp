// The phone proxy beside opencode itself in the same run: p50/p99 of GET /session under ab (8 clients,
// 2,000 requests), then time to first byte and throughput of one 20 MB file answer, with the SHA-256 of
// both bodies compared.
#include "opencode_common.h"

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

constexpr int REQUESTS = 2000;
constexpr int CLIENTS = 8;
constexpr std::size_t BIG_BYTES = 20 * 1000 * 1000;

struct Percentiles {
    double p50 = -1, p99 = -1;
    int failed = -1;
};

Percentiles ab(std::vector<std::string> args) {
    auto output = proc::run_bytes("ab", "/", args, std::chrono::minutes(5));
    Percentiles result;
    if (!output) {
        fmt::print(stderr, "ab failed: {}\n", output.error());
        return result;
    }
    std::smatch match;
    if (std::regex_search(*output, match, std::regex(R"(\n\s*50%\s+(\d+))"))) result.p50 = std::stod(match[1]);
    if (std::regex_search(*output, match, std::regex(R"(\n\s*99%\s+(\d+))"))) result.p99 = std::stod(match[1]);
    if (std::regex_search(*output, match, std::regex(R"(Failed requests:\s+(\d+))"))) result.failed = std::stoi(match[1]);
    return result;
}

struct Transfer {
    double first_byte_ms = 0, mb_per_s = 0;
    std::string sha256;
    std::size_t bytes = 0;
    int status = 0;
};

Transfer download(std::string const& url, std::vector<fetch::Header> headers) {
    Transfer out;
    fetch::Request request;
    request.url = url;
    request.headers = std::move(headers);
    request.timeout = std::chrono::minutes(2);
    auto* digest = EVP_MD_CTX_new();
    EVP_DigestInit_ex(digest, EVP_sha256(), nullptr);
    auto start = Clock::now();
    bool first = true;
    auto done = fetch::stream(
        request, [&](int status, std::vector<fetch::Header> const&) { return (out.status = status), true; },
        [&](std::string_view piece) {
            if (first) out.first_byte_ms = milliseconds(Clock::now() - start);
            first = false;
            out.bytes += piece.size();
            EVP_DigestUpdate(digest, piece.data(), piece.size());
            return true;
        });
    double seconds = milliseconds(Clock::now() - start) / 1000.0;
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(digest, hash, &length);
    EVP_MD_CTX_free(digest);
    for (unsigned int i = 0; i < length; ++i) out.sha256 += fmt::format("{:02x}", hash[i]);
    out.mb_per_s = seconds > 0 ? out.bytes / 1e6 / seconds : 0;
    if (!done) fmt::print(stderr, "download of {} failed: {}\n", url, done.error().message);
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
    auto server = core::ensure_server(app.handle(), std::string(argv[1]));
    if (!server || !poll_until_ready(*server)) {
        fmt::print(stderr, "opencode did not start: {}\n", server ? "no answer" : server.error());
        return 1;
    }

    std::string const token = remote::new_token();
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
    auto direct = ab({"-q", "-n", n, "-c", c, "-A", "opencode:" + server->password, server->url + "/session"});
    auto proxied = ab({"-q", "-n", n, "-c", c, "-H", "Authorization: Bearer " + token, phone + "/session"});
    fmt::print("GET /session, {} requests, {} clients: proxy p50 {} ms p99 {} ms, opencode p50 {} ms p99 {} ms, "
               "ratio p50 {:.2f}, failed {} / {}\n",
               REQUESTS, CLIENTS, proxied.p50, proxied.p99, direct.p50, direct.p99,
               direct.p50 > 0 ? proxied.p50 / direct.p50 : 0.0, proxied.failed, direct.failed);

    auto query = "/file/content?path=big.txt&directory=" + opencode::form_urlencode(project.string());
    (void)download(server->url + query, {{"Authorization", opencode::basic_auth(*server)}}); // warm opencode's read
    auto straight = download(server->url + query, {{"Authorization", opencode::basic_auth(*server)}});
    auto through = download(phone + query, {{"Authorization", "Bearer " + token}});
    fmt::print("GET /file/content (20 MB file): proxy first byte {:.1f} ms {:.0f} MB/s, opencode first byte {:.1f} ms "
               "{:.0f} MB/s, ratio {:.2f}, bytes {} = {}, sha256 {}\n",
               through.first_byte_ms, through.mb_per_s, straight.first_byte_ms, straight.mb_per_s,
               straight.mb_per_s > 0 ? through.mb_per_s / straight.mb_per_s : 0.0, through.bytes, straight.bytes,
               through.sha256 == straight.sha256 && through.status == 200 ? "equal" : "DIFFERENT");
    remote::stop_server(*state);
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return 0;
}
