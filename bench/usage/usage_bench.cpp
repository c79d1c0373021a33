// Two figures of the accounts page. provider_usage on an opencode.db holding 200,000 messages of the last
// 30 days (median of 20 calls per round) beside the same SQL through `sqlite3 -readonly` on the same file;
// go_usage against the loopback fake endpoint beside curl fetching the same URL with the same headers.
// Rounds alternate the two sides and who goes first after a warm-up of each.
#include "proc/proc.h"
#include "side_by_side.h"
#include "usage/usage.h"

#include <fmt/core.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int ROUNDS = 7;
constexpr int SPEND_CALLS = 20;
constexpr int USAGE_CALLS = 50;
constexpr int MESSAGES = 200'000;

[[noreturn]] void die(std::string const& what) {
    fmt::print(stderr, "usage bench: {}\n", what);
    std::exit(1);
}

double median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

template <class Call>
double median_ms(int calls, Call const& call) {
    std::vector<double> samples;
    for (int i = 0; i < calls; ++i) {
        auto start = Clock::now();
        call();
        samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return median(samples);
}

struct Figures {
    double ours, peer, ratio; // medians over the rounds
};

// side_by_side.h's rounds (a warm-up of each side, then who goes first changes every round), each turn the
// median of `calls`.
template <class Ours, class Peer>
Figures alternate(int calls, Ours const& ours, Peer const& peer) {
    auto rounds = bench::alternate(
        "usage bench", [&]() -> Result<double> { return median_ms(calls, ours); },
        [&]() -> Result<double> { return median_ms(calls, peer); }, ROUNDS);
    return {rounds.ours_median(), rounds.peer_median(), rounds.ratio_median()};
}

std::string slurp(stdfs::path const& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void exec(sqlite3* db, std::string const& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) die(error ? error : "sqlite");
}

// Messages spread over the last 30 days: a third assistant answers of opencode-go, the rest other roles
// and providers, as a busy month of opencode looks.
void build_database(std::string const& path, std::int64_t now) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) die("cannot create the database");
    exec(db, "PRAGMA journal_mode=WAL");
    exec(db, slurp(PM_SOURCE_DIR "/tests/usage/opencode_schema.sql"));
    exec(db, "BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO message VALUES (?1, ?2, ?3, ?3, ?4)", -1, &insert, nullptr);
    char const* providers[] = {"opencode-go", "openai", "anthropic"};
    for (int i = 0; i < MESSAGES; ++i) {
        auto id = fmt::format("msg_{:08}", i);
        auto session = fmt::format("ses_{}", i % 400);
        std::int64_t created = now - static_cast<std::int64_t>(i) * (usage::MONTH_MS - 1) / MESSAGES;
        bool assistant = i % 2 == 0;
        auto data = assistant ? fmt::format(R"({{"role":"assistant","providerID":"{}","modelID":"m","cost":0.0{},"tokens":{{"input":{},"output":{}}},"time":{{"created":{}}}}})",
                                            providers[i % 3], i % 9 + 1, i % 5000, i % 700, created)
                              : fmt::format(R"({{"role":"user","agent":"build","model":{{"providerID":"{}","modelID":"m"}},"time":{{"created":{}}}}})",
                                            providers[i % 3], created);
        sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, session.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 3, created);
        sqlite3_bind_text(insert, 4, data.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(insert) != SQLITE_DONE) die(sqlite3_errmsg(db));
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    exec(db, "COMMIT");
    sqlite3_close(db);
}

void spend_figure(stdfs::path const& root) {
    std::string const database = (root / "opencode.db").string();
    std::int64_t const now = usage::now_ms();
    build_database(database, now);
    std::string const script = fmt::format(".parameter set ?1 {}\n.parameter set ?2 {}\n.parameter set ?3 {}\n"
                                           ".parameter set ?4 \"'opencode-go'\"\n{};\n",
                                           now - usage::FIVE_HOURS_MS, now - usage::WEEK_MS, now - usage::MONTH_MS,
                                           usage::SPEND_QUERY);
    std::int64_t ours_messages = 0;
    std::string peer_row;
    auto ours = [&] {
        auto spend = usage::provider_usage_at(database, "opencode-go", now);
        if (!spend) die("provider_usage: " + spend.error());
        ours_messages = spend->messages;
    };
    auto peer = [&] {
        auto ran = proc::capture({.program = "sqlite3", .args = {"-readonly", database}}, script, std::chrono::seconds(60));
        if (!ran || !ran->exit.success()) die("sqlite3: " + (ran ? ran->err : ran.error()));
        peer_row = ran->out;
    };
    auto figures = alternate(SPEND_CALLS, ours, peer);
    auto peer_messages = peer_row.substr(peer_row.rfind('|') + 1);
    while (!peer_messages.empty() && peer_messages.back() == '\n') peer_messages.pop_back();
    fmt::print("provider_usage ({} messages in 30 days, median of {} calls): ours {:.1f} ms, sqlite3 -readonly {:.1f} ms, "
               "median ratio {:.2f} ({} rounds), messages {} = {}\n",
               MESSAGES, SPEND_CALLS, figures.ours, figures.peer, figures.ratio, ROUNDS, ours_messages, peer_messages);
}

void go_usage_figure(stdfs::path const& root) {
    stdfs::create_directories(root / "data/opencode");
    std::ofstream(root / "data/opencode/auth.json") << R"({"opencode-go":{"type":"api","key":"sk-go-bench"}})";
    std::ofstream(root / "script.json") << R"({"/zen/go/v1/usage":{"status":200,"body":"{\"usage\":{\"rolling\":{\"percent\":12.5,\"resetsAt\":\"2026-01-01T10:00:00Z\"},\"weekly\":{\"percent\":3,\"resetsAt\":\"2026-01-05T10:00:00Z\"}}}"}})";
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    std::mutex mutex;
    std::condition_variable changed;
    int port = 0;
    auto service = proc::Supervised::start(
        {.program = "node", .args = {PM_SOURCE_DIR "/tests/usage/fake_usage_service.mjs", "--script", (root / "script.json").string(),
                                     "--log", "/dev/null"}, .die_with_parent = true},
        [&](proc::OutputEvent const& event) {
            std::lock_guard lock(mutex);
            if (event.kind == proc::OutputEvent::Kind::stdout_line && event.line.starts_with("listening ")) port = std::stoi(event.line.substr(10));
            changed.notify_all();
        });
    if (!service) die(service.error());
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(30), [&] { return port != 0; });
    }
    if (port == 0) die("the fake usage endpoint did not start");
    auto url = fmt::format("http://127.0.0.1:{}/zen/go/v1/usage", port);
    setenv("PELLMORANE_OPENCODE_GO_USAGE_URL", url.c_str(), 1);
    std::size_t ours_windows = 0, peer_bytes = 0;
    auto ours = [&] {
        auto usage = usage::go_usage();
        if (!usage) die("go_usage: " + usage.error());
        ours_windows = usage->windows.size();
    };
    auto peer = [&] {
        auto ran = proc::capture({.program = "curl", .args = {"-sS", "--fail", "-H", "Authorization: Bearer sk-go-bench", "-H",
                                                              "Accept: application/json", "--max-time", "15", url}},
                                 std::nullopt, std::chrono::seconds(30));
        if (!ran || !ran->exit.success()) die("curl: " + (ran ? ran->err : ran.error()));
        peer_bytes = ran->out.size();
    };
    auto figures = alternate(USAGE_CALLS, ours, peer);
    fmt::print("go_usage round trip (loopback fake, median of {} calls): ours {:.2f} ms, curl {:.2f} ms, median ratio {:.2f} "
               "({} rounds), windows {} = 2, curl read {} bytes\n",
               USAGE_CALLS, figures.ours, figures.peer, figures.ratio, ROUNDS, ours_windows, peer_bytes);
}

} // namespace

int main() {
    char pattern[] = "/tmp/pellmorane-usage-bench-XXXXXX";
    if (!mkdtemp(pattern)) die("no temporary folder");
    stdfs::path const root = pattern;
    spend_figure(root);
    go_usage_figure(root);
    std::error_code ignored;
    stdfs::remove_all(root, ignored);
    return 0;
}
