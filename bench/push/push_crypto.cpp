// Web Push per recipient: our encryption + VAPID signature beside the npm web-push library building the
// same body and header; then one notice to 20 subscriptions on the fake push service, ours beside
// web-push sending the same 20. Everything stays on 127.0.0.1. Run through bench/push/run.sh.

#include "push/push.h"

#include "fs/app_folder.h"
#include "proc/proc.h"
#include "side_by_side.h"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int ROUNDS = 2000; // encryptions a round
constexpr int BENCH_ROUNDS = 5;
constexpr int SUBSCRIPTIONS = 20;
constexpr std::string_view APP_ID = "com.pellmorane.desktop";

std::string slurp(std::filesystem::path const& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

[[noreturn]] void die(std::string const& text) {
    fmt::print(stderr, "bench_push_crypto: {}\n", text);
    std::exit(1);
}

nlohmann::json node(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env = {},
                    std::optional<std::string> input = std::nullopt) {
    auto ran = proc::capture({.program = "node", .args = std::move(args), .env = std::move(env)}, std::move(input), 600s);
    if (!ran) die(ran.error());
    if (!ran->exit.success()) die("node: " + ran->out + ran->err);
    return nlohmann::json::parse(ran->out);
}

void write(std::filesystem::path const& path, std::string const& text) { std::ofstream(path, std::ios::binary) << text; }

// The fake push service with 20 paths answering 201, other senders' header order allowed.
class Service {
public:
    explicit Service(std::filesystem::path const& folder) : m_folder(folder) {
        std::filesystem::create_directories(folder);
        auto cert = (folder / "cert.pem").string(), key = (folder / "key.pem").string();
        auto made = proc::capture({.program = "openssl",
                                   .args = {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                            "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                                            "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert}},
                                  std::nullopt, 60s);
        if (!made || !made->exit.success()) die("openssl req failed");
        m_cert = cert;
        nlohmann::json script = nlohmann::json::object();
        for (int i = 0; i < SUBSCRIPTIONS; ++i) script["/p" + std::to_string(i)] = {{"status", 201}};
        write(folder / "script.json", script.dump());
        auto started = proc::Supervised::start(
            {.program = "node",
             .args = {std::string(PM_PUSH_TEST_DIR) + "/fake_push_service.mjs", "--cert", cert, "--key", key, "--script",
                      (folder / "script.json").string(), "--phones", (folder / "phones.json").string(), "--log",
                      log().string(), "--any-header-order"},
             .die_with_parent = true},
            [this](proc::OutputEvent const& event) {
                std::lock_guard lock(m_mutex);
                if (event.kind == proc::OutputEvent::Kind::stdout_line && event.line.starts_with("listening ")) m_ready = true;
                if (event.kind == proc::OutputEvent::Kind::terminated) m_ended = true;
                m_changed.notify_all();
            });
        if (!started) die(started.error());
        m_process = std::move(*started);
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, 60s, [&] { return m_ready || m_ended; });
        if (!m_ready) die("the fake push service did not start");
        m_phones = nlohmann::json::parse(slurp(folder / "phones.json"));
    }
    std::string const& cert() const { return m_cert; }
    std::filesystem::path log() const { return m_folder / "service.log"; }
    nlohmann::json subscriptions() const {
        auto list = nlohmann::json::array();
        for (auto const& [path, phone] : m_phones["phones"].items()) list.push_back(phone["subscription"]);
        return list;
    }
    // Requests that passed every check since the last call.
    int verified() {
        int count = 0;
        std::ifstream in(log());
        for (std::string line; std::getline(in, line);)
            if (line.starts_with("POST ") && line.ends_with(" 201 vapid ok")) ++count;
        std::filesystem::remove(log());
        return count;
    }

private:
    std::filesystem::path m_folder;
    std::string m_cert;
    std::unique_ptr<proc::Supervised> m_process;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_ready = false;
    bool m_ended = false;
    nlohmann::json m_phones;
};

} // namespace

int main() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pm-bench-push-XXXXXX").string();
    if (!mkdtemp(pattern.data())) die("mkdtemp failed");
    std::filesystem::path root = pattern;
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    // The fake push service listens on loopback.
    auto state = push::init({.app_file = [](std::string_view name) { return fs::app_file(APP_ID, name); }, .allow_loopback = true});
    auto vapid = nlohmann::json::parse(slurp(*fs::app_file(APP_ID, "push.json")))["vapid"].get<std::string>();
    nlohmann::json vapid_details = {
        {"subject", push::VAPID_SUBJECT}, {"publicKey", push::public_key(*state)}, {"privateKey", vapid}};
    auto phone = node({std::string(PM_PUSH_TEST_DIR) + "/phone.mjs", "keys"});
    std::string const endpoint = "https://127.0.0.1:9/wp/bench";
    push::PushMessage message{"Arreglar el login · pellmorane", "Terminó · Listo: el formulario ahora valida el correo.",
                              "ses_bench", "/?p=%2Fhome%2Fusuario%2Fpellmorane&s=ses_bench", push::NoticeKind::done};
    auto payload = push::payload_text(message);

    // Per recipient: encrypt and sign.
    std::string body, authorization;
    nlohmann::json crypto_input = {
        {"rounds", ROUNDS},
        {"payload", payload},
        {"endpoint", endpoint},
        {"subscription", {{"endpoint", endpoint}, {"keys", {{"p256dh", phone["publicKey"]}, {"auth", phone["auth"]}}}}},
        {"vapid", vapid_details},
        {"phone", phone},
    };
    nlohmann::json peer_checks;
    auto crypto = bench::alternate(
        "push_crypto",
        [&]() -> Result<double> {
            auto start = Clock::now();
            for (int i = 0; i < ROUNDS; ++i) {
                auto encrypted =
                    push::encrypt_payload(payload, phone["publicKey"].get<std::string>(), phone["auth"].get<std::string>());
                if (!encrypted) return fail(encrypted.error());
                body = std::move(*encrypted);
                authorization = push::vapid_authorization(*state, endpoint);
            }
            return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / ROUNDS;
        },
        [&]() -> Result<double> {
            crypto_input["ours"] = {{"body", push::encode_b64url(body)}, {"authorization", authorization}};
            write(root / "crypto.json", crypto_input.dump());
            peer_checks = node({std::string(PM_PUSH_BENCH_DIR) + "/peer.mjs", "crypto", (root / "crypto.json").string()});
            return peer_checks["microseconds"].get<double>();
        },
        BENCH_ROUNDS);
    fmt::print("push encrypt+sign per recipient ({} a round): ours {:.1f} µs, web-push {:.1f} µs, {}, "
               "decrypts and verifies: ours {}, web-push {}\n",
               ROUNDS, crypto.ours_median(), crypto.peer_median(), bench::ratio_text(crypto),
               peer_checks["ours"].get<std::string>(), peer_checks["peer"].get<std::string>());

    // One notice to 20 subscriptions, one after another.
    Service service(root / "service");
    setenv("CURL_CA_BUNDLE", service.cert().c_str(), 1);
    for (auto const& subscription : service.subscriptions()) {
        if (auto added = push::subscribe(*state, subscription); !added) die(added.error());
    }
    nlohmann::json send_input = {{"payload", payload}, {"subscriptions", service.subscriptions()}, {"vapid", vapid_details}};
    write(root / "send.json", send_input.dump());
    int ours_verified = 0, peer_verified = 0, ours_accepted = 0, peer_accepted = 0;
    auto sending = bench::alternate(
        "push_crypto",
        [&]() -> Result<double> {
            auto start = Clock::now();
            auto sent = push::send(*state, message);
            double const ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            if (!sent) return fail(sent.error());
            ours_accepted = static_cast<int>(*sent);
            ours_verified = service.verified();
            return ms;
        },
        [&]() -> Result<double> {
            auto peer_send = node({std::string(PM_PUSH_BENCH_DIR) + "/peer.mjs", "send", (root / "send.json").string()},
                                  {{"NODE_EXTRA_CA_CERTS", service.cert()}});
            peer_accepted = peer_send["accepted"].get<int>();
            peer_verified = service.verified();
            return peer_send["milliseconds"].get<double>();
        },
        BENCH_ROUNDS);
    fmt::print("push one notice to {} subscriptions: ours {:.1f} ms, web-push {:.1f} ms, {}, "
               "accepted {} = {}, verified by the service {} = {}\n",
               SUBSCRIPTIONS, sending.ours_median(), sending.peer_median(), bench::ratio_text(sending), ours_accepted,
               peer_accepted, ours_verified, peer_verified);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return 0;
}
