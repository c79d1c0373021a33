// The status beside the `git status --porcelain=v2` a user runs, on a clean tree, with 6,000 changed
// files and with 500 untracked files of 1 MiB (whose line count is also timed beside `wc -l`): the list
// alone (git::status_entries, what the view shows first), and the list with its "+N/-M" totals
// (git::status), work git status does not do, whose own cost (git::status_lines) is printed beside it;
// then the runner's own cost per run and for one 200 MB output, beside a bare posix_spawn and `git cat-file
// blob | cat` of the same blob. Every row alternates its two sides over rounds after a warm-up of each.
#include "base/path_text.h"
#include "git/git.h"
#include "plain_run.h"
#include "proc/proc.h"
#include "side_by_side.h"

#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace stdfs = std::filesystem;
using bench_git::Clock;
using bench_git::ms_since;
using bench_git::spawn_plain;
using Args = std::vector<std::string>;

constexpr int STATUS_RUNS = 9;
constexpr int VERSION_RUNS = 50;    // a round
constexpr int VERSION_ROUNDS = 9;
constexpr int OUTPUT_ROUNDS = 5;
constexpr std::size_t BLOB_BYTES = 200'000'000;

Args const USER_STATUS = {"status", "--porcelain=v2"};

bench::Measure user_status(std::string const& repo) {
    return [repo]() -> Result<double> {
        auto start = Clock::now();
        if (!spawn_plain(repo, USER_STATUS).ok()) return fail("git status --porcelain=v2 failed");
        return ms_since(start);
    };
}

void status_row(std::string const& repo, std::string const& name) {
    std::size_t entries = 0;
    auto list = bench::alternate(
        "git_status",
        [&]() -> Result<double> {
            auto start = Clock::now();
            auto status = git::status_entries(repo);
            double const ms = ms_since(start);
            if (!status) return fail("git::status_entries: " + status.error());
            entries = status->entries.size();
            return ms;
        },
        user_status(repo), STATUS_RUNS);
    fmt::print("git status list, {}: ours {:.1f} ms, git status --porcelain=v2 {:.1f} ms, {}, entries {}\n", name,
               list.ours_median(), list.peer_median(), bench::ratio_text(list), entries);

    std::uint64_t added = 0;
    std::vector<double> totals_ms;
    auto whole = bench::alternate(
        "git_status",
        [&]() -> Result<double> {
            auto start = Clock::now();
            auto status = git::status(repo);
            double const ms = ms_since(start);
            if (!status) return fail("git::status: " + status.error());
            added = status->unstaged_added;
            // The totals alone, on the list just read.
            std::vector<std::string> untracked;
            for (auto const& path : git::untracked_paths(status->entries))
                untracked.push_back(base::path_bytes(path).value_or(path));
            auto lines_start = Clock::now();
            if (auto lines = git::status_lines(repo, untracked); !lines) return fail("git::status_lines: " + lines.error());
            totals_ms.push_back(ms_since(lines_start));
            return ms;
        },
        user_status(repo), STATUS_RUNS);
    fmt::print("git status list with +N/-M totals, {}: ours {:.1f} ms (the totals alone {:.1f} ms), "
               "git status --porcelain=v2 {:.1f} ms (no totals), {}, unstaged_added {}\n",
               name, whole.ours_median(), bench::Rounds::median(totals_ms), whole.peer_median(), bench::ratio_text(whole),
               added);
}

// The untracked count alone beside `wc -l` over the same files (wc counts line feeds only; the files of
// this row all end with one, so both totals agree).
void untracked_row(std::string const& repo, std::vector<stdfs::path> const& files) {
    auto status = git::status(repo);
    if (!status) bench::fail_side("git_status", status.error());
    std::uint64_t ours_total = 0, wc_total = 0;
    std::vector<std::string> wc_args = {"-l"};
    for (auto const& file : files) wc_args.push_back(file.string());
    auto rounds = bench::alternate(
        "git_status",
        [&]() -> Result<double> {
            auto start = Clock::now();
            ours_total = git::untracked_lines(repo, git::untracked_paths(status->entries));
            return ms_since(start);
        },
        [&]() -> Result<double> {
            auto start = Clock::now();
            auto counted = proc::capture({.program = "wc", .args = wc_args}, std::nullopt, std::chrono::minutes(1));
            double const ms = ms_since(start);
            if (!counted || !counted->exit.success()) return fail("wc -l: " + (counted ? counted->err : counted.error()));
            auto const last = counted->out.rfind(" total");
            auto const begin = counted->out.rfind('\n', last == std::string::npos ? 0 : last);
            wc_total = std::strtoull(counted->out.c_str() + (begin == std::string::npos ? 0 : begin + 1), nullptr, 10);
            return ms;
        },
        STATUS_RUNS);
    fmt::print("untracked line count, {} files of 1 MiB: ours {:.1f} ms, wc -l {:.1f} ms, {}, lines {} = {}\n",
               files.size(), rounds.ours_median(), rounds.peer_median(), bench::ratio_text(rounds), ours_total, wc_total);
}

void modify_files(std::string const& repo, std::size_t count) {
    std::size_t done = 0;
    for (auto const& entry : stdfs::recursive_directory_iterator(repo)) {
        if (done == count) break;
        if (entry.path().string().find("/.git") != std::string::npos || !entry.is_regular_file()) continue;
        std::ofstream(entry.path(), std::ios::app) << "changed by the benchmark\n";
        ++done;
    }
}

std::vector<stdfs::path> add_untracked(std::string const& repo, std::size_t count) {
    std::string mib;
    while (mib.size() < 1024 * 1024) mib += "an untracked line of text for the line count\n";
    mib.resize(1024 * 1024);
    mib.back() = '\n';
    std::vector<stdfs::path> made;
    for (std::size_t i = 0; i < count; ++i) {
        // Inside tracked folders, so git lists each file rather than one folder.
        auto path = stdfs::path(repo) / fmt::format("d{:03}", i % 500) / fmt::format("untracked{:03}.txt", i);
        std::ofstream(path, std::ios::binary) << mib;
        made.push_back(path);
    }
    return made;
}

void runner_cost(std::string const& repo) {
    auto git_path = proc::find_program("git").value_or("/usr/bin/git");
    auto rounds = bench::alternate(
        "git_status",
        [&]() -> Result<double> {
            auto start = Clock::now();
            for (int i = 0; i < VERSION_RUNS; ++i) {
                auto ran = proc::run({.program = "git", .folder = repo, .args = {"--version"}, .quiet = true});
                if (!ran) return fail("git --version: " + ran.error());
            }
            return ms_since(start) * 1000 / VERSION_RUNS;
        },
        [&]() -> Result<double> {
            auto start = Clock::now();
            for (int i = 0; i < VERSION_RUNS; ++i)
                if (spawn_plain(repo, {"--version"}, git_path).status != 0) return fail("posix_spawn of git failed");
            return ms_since(start) * 1000 / VERSION_RUNS;
        },
        VERSION_ROUNDS);
    fmt::print("runner per run (git --version, {} a round): ours {:.0f} us, posix_spawn+waitpid {:.0f} us, {}\n",
               VERSION_RUNS, rounds.ours_median(), rounds.peer_median(), bench::ratio_text(rounds));
}

std::string big_blob(std::string const& repo) {
    auto file = stdfs::path(repo) / ".git" / "bench-blob.txt";
    if (!stdfs::exists(file) || stdfs::file_size(file) != BLOB_BYTES) {
        std::string line = "a line of the large blob, repeated until it weighs two hundred megabytes\n";
        std::ofstream out(file, std::ios::binary);
        for (std::size_t written = 0; written < BLOB_BYTES;) {
            std::size_t piece = std::min(line.size(), BLOB_BYTES - written);
            out.write(line.data(), static_cast<std::streamsize>(piece));
            written += piece;
        }
    }
    auto hash = git::query_git(repo, {"hash-object", "-w", file.string()});
    if (!hash) {
        fmt::print("hash-object failed: {}\n", hash.error());
        std::exit(1);
    }
    return hash->substr(0, 40);
}

// In a process of its own, so its peak RSS is the output's alone.
int cat_blob(std::string const& repo, std::string const& hash) {
    auto bytes = proc::run_bytes("git", repo, {"cat-file", "blob", hash});
    if (!bytes) {
        fmt::print("{}\n", bytes.error());
        return 1;
    }
    return bytes->size() == BLOB_BYTES ? 0 : 2;
}

void large_output(std::string const& repo) {
    auto hash = big_blob(repo);
    auto const self = stdfs::canonical("/proc/self/exe").string();
    long ours_rss = 0;
    auto rounds = bench::alternate(
        "git_status",
        [&]() -> Result<double> {
            auto start = Clock::now();
            auto ran = spawn_plain(repo, {"--cat", repo, hash}, self);
            double const ms = ms_since(start);
            if (!WIFEXITED(ran.status) || WEXITSTATUS(ran.status) != 0) return fail("run_bytes lost bytes of the blob");
            ours_rss = ran.max_rss_kib;
            return ms;
        },
        // The same blob read to its end through a pipe by the plainest reader there is.
        [&]() -> Result<double> {
            auto start = Clock::now();
            auto ran = spawn_plain(repo, {"-c", "git cat-file blob \"$0\" | cat > /dev/null", hash}, "/bin/sh");
            double const ms = ms_since(start);
            if (!ran.ok()) return fail("git cat-file blob | cat failed");
            return ms;
        },
        OUTPUT_ROUNDS);
    fmt::print("200 MB output through run_bytes (git cat-file blob): ours {:.0f} ms, peak RSS {} MiB; "
               "git cat-file blob | cat {:.0f} ms; {}, bytes whole\n",
               rounds.ours_median(), ours_rss / 1024, rounds.peer_median(), bench::ratio_text(rounds));
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--cat") return cat_blob(argv[2], argv[3]);
    if (argc != 2) {
        fmt::print(stderr, "usage: {} <repository made by bench/git/generate.sh>\n", argv[0]);
        return 2;
    }
    std::string const repo = stdfs::canonical(argv[1]).string();
    // A run that was stopped may have left changes behind.
    git::query_git(repo, {"checkout", "-q", "--", "."});
    status_row(repo, "clean");
    modify_files(repo, 6000);
    status_row(repo, "6,000 files modified");
    git::query_git(repo, {"checkout", "-q", "--", "."});
    auto untracked = add_untracked(repo, 500);
    status_row(repo, "500 untracked of 1 MiB");
    untracked_row(repo, untracked);
    for (auto const& path : untracked) stdfs::remove(path);
    runner_cost(repo);
    large_output(repo);
    return 0;
}
