// git::status beside the same three git command lines spawned directly, on a clean tree, with 6,000
// changed files and with 500 untracked files of 1 MiB; then the runner's own cost per run and for one
// 200 MB output, beside a bare posix_spawn and `git cat-file blob > /dev/null`.
#include "git/git.h"
#include "plain_run.h"
#include "proc/proc.h"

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

constexpr int STATUS_RUNS = 20;
constexpr int VERSION_RUNS = 200;
constexpr std::size_t BLOB_BYTES = 200'000'000;

struct Spread {
    double median, p95;
};

Spread spread(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[std::min(samples.size() - 1, samples.size() * 95 / 100)]};
}

Args const STATUS_LINES[] = {
    {"-c", "core.quotepath=false", "-c", "color.ui=false", "status", "--porcelain=v1", "-z", "-b", "--untracked-files=normal"},
    {"-c", "core.quotepath=false", "-c", "color.ui=false", "diff", "--no-ext-diff", "--numstat"},
    {"-c", "core.quotepath=false", "-c", "color.ui=false", "diff", "--no-ext-diff", "--cached", "--numstat"},
};

void status_row(std::string const& repo, std::string const& name) {
    std::vector<double> ours, plain;
    std::size_t entries = 0;
    std::uint64_t added = 0;
    for (int i = 0; i < STATUS_RUNS; ++i) {
        auto start = Clock::now();
        auto status = git::status(repo);
        ours.push_back(ms_since(start));
        if (!status) {
            fmt::print("status failed: {}\n", status.error());
            std::exit(1);
        }
        entries = status->entries.size();
        added = status->unstaged_added;
        start = Clock::now();
        for (auto const& line : STATUS_LINES) spawn_plain(repo, line);
        plain.push_back(ms_since(start));
    }
    auto o = spread(ours), p = spread(plain);
    fmt::print("{:<28} {:>9.1f} {:>9.1f} {:>11.1f} {:>9.1f} {:>+9.1f}%  entries {}, unstaged_added {}\n", name, o.median,
               o.p95, p.median, p.p95, (o.median / p.median - 1) * 100, entries, added);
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
    auto start = Clock::now();
    for (int i = 0; i < VERSION_RUNS; ++i) {
        auto ran = proc::run({.program = "git", .folder = repo, .args = {"--version"}, .quiet = true});
        if (!ran) fmt::print("git --version failed: {}\n", ran.error());
    }
    double ours = ms_since(start) * 1000 / VERSION_RUNS;
    start = Clock::now();
    for (int i = 0; i < VERSION_RUNS; ++i) spawn_plain(repo, {"--version"}, git_path);
    double plain = ms_since(start) * 1000 / VERSION_RUNS;
    fmt::print("runner per run (git --version x {}): ours {:.0f} us, posix_spawn+waitpid {:.0f} us, ratio {:.2f}\n",
               VERSION_RUNS, ours, plain, ours / plain);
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

// A buffer of the output's size filled in a process of its own: what holding the output whole costs
// at least (its pages are touched once).
int fill_buffer() {
    std::string buffer;
    buffer.reserve(BLOB_BYTES);
    char chunk[64 * 1024];
    std::memset(chunk, 'x', sizeof chunk);
    while (buffer.size() + sizeof chunk <= BLOB_BYTES) buffer.append(chunk, sizeof chunk);
    return buffer.size() > BLOB_BYTES / 2 ? 0 : 1;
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
    auto start = Clock::now();
    auto ours = spawn_plain(repo, {"--cat", repo, hash}, self);
    double ours_ms = ms_since(start);
    start = Clock::now();
    auto filled = spawn_plain(repo, {"--fill"}, self);
    double filled_ms = ms_since(start);
    start = Clock::now();
    auto plain = spawn_plain(repo, {"cat-file", "blob", hash});
    double plain_ms = ms_since(start);
    bool whole = WIFEXITED(ours.status) && WEXITSTATUS(ours.status) == 0;
    fmt::print("200 MB output through run_bytes: ours {:.0f} ms, peak RSS {} MiB; a 200 MB buffer filled {:.0f} ms, "
               "peak RSS {} MiB (ratio {:.2f}); git cat-file > /dev/null {:.0f} ms, peak RSS {} MiB; bytes whole: {}\n",
               ours_ms, ours.max_rss_kib / 1024, filled_ms, filled.max_rss_kib / 1024, ours_ms / filled_ms, plain_ms,
               plain.max_rss_kib / 1024, whole ? "yes" : "no");
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--cat") return cat_blob(argv[2], argv[3]);
    if (argc == 2 && std::string(argv[1]) == "--fill") return fill_buffer();
    if (argc != 2) {
        fmt::print("usage: {} <repository made by bench/git/generate.sh>\n", argv[0]);
        return 2;
    }
    std::string const repo = stdfs::canonical(argv[1]).string();
    // A run that was stopped may have left changes behind.
    git::query_git(repo, {"checkout", "-q", "--", "."});
    fmt::print("git::status, {} runs each (ms)      ours: median      p95   plain git: median      p95   overhead\n",
               STATUS_RUNS);
    status_row(repo, "clean");
    modify_files(repo, 6000);
    status_row(repo, "6,000 files modified");
    git::query_git(repo, {"checkout", "-q", "--", "."});
    auto untracked = add_untracked(repo, 500);
    status_row(repo, "500 untracked of 1 MiB");
    for (auto const& path : untracked) stdfs::remove(path);
    runner_cost(repo);
    large_output(repo);
    return 0;
}
