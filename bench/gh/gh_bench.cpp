// What the program adds to gh: gh_pr_list of 50 pull requests with 100 checks each and gh_pr_view of one
// with 300 files and 250 commits, through the headless program's dev bridge, beside the fake gh alone
// printing the same output. Rounds alternate the two sides after a warm-up of each.
#include "devbridge_client.h"
#include "proc/proc.h"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

constexpr int ROUNDS = 7;
constexpr int CALLS_PER_ROUND = 5;

double median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

Json check_run(int i) {
    return {{"__typename", "CheckRun"}, {"completedAt", "2026-01-02T10:05:00Z"}, {"conclusion", i % 7 ? "SUCCESS" : "NEUTRAL"},
            {"detailsUrl", fmt::format("https://github.com/octo/demo/actions/runs/{}/job/{}", i, i + 1)},
            {"name", fmt::format("job {}", i)}, {"startedAt", "2026-01-02T10:00:00Z"}, {"status", "COMPLETED"},
            {"workflowName", "CI"}};
}

Json author() { return {{"id", "MDQ6VXNlcjE="}, {"is_bot", false}, {"login", "octocat"}, {"name", "The Octocat"}}; }

std::string list_output() {
    Json list = Json::array();
    for (int n = 1; n <= 50; ++n) {
        Json checks = Json::array();
        for (int i = 0; i < 100; ++i) checks.push_back(check_run(i));
        list.push_back({{"additions", n * 10}, {"author", author()}, {"baseRefName", "main"}, {"deletions", n},
                        {"headRefName", fmt::format("feature/{}", n)}, {"isCrossRepository", false}, {"isDraft", n % 5 == 0},
                        {"number", n}, {"reviewDecision", "REVIEW_REQUIRED"}, {"state", "OPEN"}, {"statusCheckRollup", checks},
                        {"title", fmt::format("Cambio número {}", n)}, {"updatedAt", "2026-01-02T11:00:00Z"},
                        {"url", fmt::format("https://github.com/octo/demo/pull/{}", n)}});
    }
    return list.dump() + "\n";
}

std::string view_output() {
    Json files = Json::array(), commits = Json::array(), checks = Json::array();
    for (int i = 0; i < 300; ++i) files.push_back({{"additions", i}, {"deletions", i / 2}, {"path", fmt::format("src/area{}/file{}.cpp", i % 17, i)}});
    for (int i = 0; i < 250; ++i)
        commits.push_back({{"authoredDate", "2026-01-02T09:00:00Z"},
                           {"authors", Json::array({{{"email", "octo@example.com"}, {"id", "MDQ6VXNlcjE="}, {"login", "octocat"}, {"name", "The Octocat"}}})},
                           {"committedDate", "2026-01-02T09:00:00Z"}, {"messageBody", "Cuerpo del commit con algo de texto.\n\nMás líneas."},
                           {"messageHeadline", fmt::format("Paso {}", i)}, {"oid", fmt::format("{:040x}", i + 1)}});
    for (int i = 0; i < 20; ++i) checks.push_back(check_run(i));
    Json view = {{"additions", 4000}, {"author", author()}, {"baseRefName", "main"}, {"body", std::string(4000, 'x')},
                 {"changedFiles", 300}, {"comments", Json::array()}, {"commits", commits}, {"createdAt", "2026-01-02T09:30:00Z"},
                 {"deletions", 1200}, {"files", files}, {"headRefName", "feature/big"}, {"isDraft", false}, {"labels", Json::array()},
                 {"mergeStateStatus", "CLEAN"}, {"mergeable", "MERGEABLE"}, {"number", 7}, {"reviewDecision", "APPROVED"},
                 {"reviews", Json::array()}, {"state", "OPEN"}, {"statusCheckRollup", checks}, {"title", "Grande"},
                 {"updatedAt", "2026-01-02T11:00:00Z"}, {"url", "https://github.com/octo/demo/pull/7"}};
    return view.dump() + "\n";
}

struct Program {
    std::unique_ptr<proc::Supervised> child;
    std::unique_ptr<devclient::Client> client;
};

Result<Program> start_program(std::string const& bin, std::string const& home, std::string const& fake_dir,
                              std::string const& fixtures) {
    std::mutex mutex;
    std::condition_variable changed;
    std::string url;
    bool ended = false;
    std::string path = fake_dir + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    proc::SpawnOptions options{.program = bin, .args = {"--headless"}};
    options.env = {{"HOME", home}, {"XDG_RUNTIME_DIR", home}, {"XDG_DATA_HOME", home + "/data"},
                   {"XDG_CONFIG_HOME", home + "/config"}, {"XDG_CACHE_HOME", home + "/cache"},
                   {"XDG_STATE_HOME", home + "/state"}, {"PATH", path}, {"FAKE_GH_FIXTURES", fixtures}, {"FAKE_GH_LOG", ""}};
    Program program;
    auto started = proc::Supervised::start(options, [&](proc::OutputEvent const& event) {
        std::lock_guard lock(mutex);
        if (event.kind == proc::OutputEvent::Kind::stdout_line && event.line.starts_with("dev-bridge ")) url = event.line.substr(11);
        if (event.kind == proc::OutputEvent::Kind::terminated) ended = true;
        changed.notify_all();
    });
    if (!started) return fail(started.error());
    program.child = std::move(*started);
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(30), [&] { return !url.empty() || ended; });
    }
    if (url.empty()) return fail("the program printed no dev-bridge line");
    auto client = devclient::Client::connect(url);
    if (!client) return fail(client.error());
    program.client = std::move(*client);
    return program;
}

// One side's median of CALLS_PER_ROUND calls; a failed call ends the bench with its text.
template <class Call>
double timed(Call const& call) {
    std::vector<double> samples;
    for (int i = 0; i < CALLS_PER_ROUND; ++i) {
        auto start = Clock::now();
        call();
        samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return median(samples);
}

[[noreturn]] void die(std::string const& what) {
    fmt::print(stderr, "gh bench: {}\n", what);
    std::exit(1);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) die("usage: bench_gh <pellmorane> <fake gh>");
    std::string const bin = stdfs::absolute(argv[1]).string();
    std::string const fake = stdfs::absolute(argv[2]).string();
    char pattern[] = "/tmp/pellmorane-gh-bench-XXXXXX";
    if (!mkdtemp(pattern)) die("no temporary folder");
    stdfs::path const root = pattern;
    stdfs::create_directories(root / "fixtures/ok");
    stdfs::create_directories(root / "repo");
    std::string const list = list_output(), view = view_output();
    std::ofstream(root / "fixtures/ok/pr-list.out") << list;
    std::ofstream(root / "fixtures/ok/pr-view.out") << view;
    auto program = start_program(bin, root.string(), stdfs::path(fake).parent_path().string(), (root / "fixtures").string());
    if (!program) die(program.error());
    std::string const repo = (root / "repo").string();

    struct Command {
        char const* label;
        char const* name;
        std::string args;
        std::vector<std::string> gh_args;
        std::size_t output_bytes;
    };
    std::vector<Command> const commands = {
        {"gh_pr_list (50 pull requests, 100 checks each)", "gh_pr_list", Json{{"repo", repo}}.dump(),
         {"pr", "list", "--state", "open", "--limit", "50", "--json", "number"}, list.size()},
        {"gh_pr_view (300 files, 250 commits)", "gh_pr_view", Json{{"repo", repo}, {"number", 7}}.dump(),
         {"pr", "view", "7", "--json", "number"}, view.size()},
    };
    for (auto const& command : commands) {
        std::size_t answer_bytes = 0;
        auto alone = [&] {
            proc::SpawnOptions options{.program = fake, .args = command.gh_args, .cwd = repo,
                                       .env = {{"FAKE_GH_FIXTURES", (root / "fixtures").string()}, {"FAKE_GH_LOG", ""}}};
            auto ran = proc::capture(options, std::nullopt, std::chrono::seconds(60));
            if (!ran || !ran->exit.success() || ran->out.size() != command.output_bytes)
                die(fmt::format("the fake gh alone failed: {}", ran ? ran->err : ran.error()));
        };
        auto through = [&] {
            auto reply = program->client->call(command.name, command.args);
            if (!reply || !reply->ok) die(fmt::format("{} failed: {}", command.name, reply ? reply->value : reply.error()));
            answer_bytes = reply->value.size();
        };
        timed(alone);
        timed(through);
        std::vector<double> alone_ms, through_ms, ratios;
        for (int round = 0; round < ROUNDS; ++round) {
            alone_ms.push_back(timed(alone));
            through_ms.push_back(timed(through));
            ratios.push_back(through_ms.back() / alone_ms.back());
        }
        double a = median(alone_ms), t = median(through_ms);
        fmt::print("{}: through the program {:.1f} ms, fake gh alone (the floor, a limit, not a peer) {:.1f} ms, "
                   "added {:.1f} ms, median ratio {:.2f} "
                   "({} rounds), gh printed {} bytes, the answer {} bytes\n",
                   command.label, t, a, t - a, median(ratios), ROUNDS, command.output_bytes, answer_bytes);
    }
    program->client.reset();
    program->child.reset();
    std::error_code ignored;
    stdfs::remove_all(root, ignored);
    return 0;
}
