// Branch listing, nested-repository walk and change summary beside their peers, alternating the two
// sides over rounds after a warm-up of each:
//   git::branches with 2,000 extra branches      beside `git for-each-ref` with the same format;
//   git::subrepos on 50,000 files, repositories at levels 1 to 4   beside `find -maxdepth 4 -name .git -prune`;
//   git::changes_context on a 50 MB working-tree change   beside the same four git command lines,
//   with the peak RSS of each side (ours reads the diff only as far as the cut).
#include "git/git.h"
#include "plain_run.h"
#include "proc/proc.h"

#include <fmt/core.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace stdfs = std::filesystem;
using bench_git::failed;
using bench_git::spawn_plain;
using bench_git::timed;
using Args = std::vector<std::string>;

constexpr int BRANCHES = 2000;
constexpr std::size_t CHANGE_BYTES = 50'000'000;

using bench_git::plain_or_fail;

void update_refs(std::string const& repo, std::string const& lines) {
    if (auto ran = git::run_git_stdin(repo, {"update-ref", "--stdin"}, lines); !ran) failed("update-ref", ran.error());
}

void branches_row(std::string const& repo) {
    auto head = git::query_git(repo, {"rev-parse", "HEAD"});
    if (!head) failed("rev-parse", head.error());
    std::string const id = head->substr(0, head->find('\n'));
    std::string create, remove;
    for (int i = 0; i < BRANCHES; ++i) {
        create += fmt::format("create refs/heads/bench/b{:04} {}\n", i, id);
        remove += fmt::format("delete refs/heads/bench/b{:04}\n", i);
    }
    update_refs(repo, create);
    Args const plain = {"-c", "core.quotepath=false", "-c", "color.ui=false", "for-each-ref", "--sort=-committerdate",
                        "--format=%(refname)%1f%(refname:short)%1f%(HEAD)%1f%(upstream:short)%1f%(committerdate:unix)"
                        "%1f%(subject)",
                        "refs/heads", "refs/remotes"};
    std::size_t listed = 0;
    auto figures = bench::alternate(
        "git_branches",
        timed([&] {
            auto branches = git::branches(repo);
            if (!branches) failed("git::branches", branches.error());
            listed = branches->size();
        }),
        timed([&] { plain_or_fail(repo, plain); }));
    update_refs(repo, remove);
    fmt::print("git_branches: ours {:.1f} ms, for-each-ref {:.1f} ms, {}, branches {}\n", figures.ours_median(),
               figures.peer_median(), bench::ratio_text(figures), listed);
}

// 50,000 files in folders four levels deep; a repository (a ".git" folder) at each level in some of them.
std::size_t make_tree(stdfs::path const& root) {
    std::size_t files = 0, shallow_repos = 0;
    for (int a = 0; a < 20; ++a) {
        for (int b = 0; b < 10; ++b) {
            for (int c = 0; c < 5; ++c) {
                auto leaf = root / fmt::format("a{:02}", a) / fmt::format("b{}", b) / fmt::format("c{}", c) / "d";
                stdfs::create_directories(leaf);
                for (int f = 0; f < 50; ++f, ++files)
                    std::ofstream(leaf / fmt::format("f{:02}.txt", f)) << "contenido\n";
            }
            if (b == 0) {
                stdfs::create_directories(root / fmt::format("r{:02}", a) / ".git"); // level 1
                stdfs::create_directories(root / fmt::format("a{:02}", a) / "b0" / "c0" / ".git"); // level 3
                shallow_repos += 2;
            }
        }
        stdfs::create_directories(root / fmt::format("a{:02}", a) / "b1" / ".git");             // level 2
        stdfs::create_directories(root / fmt::format("a{:02}", a) / "b2" / "c1" / "d" / ".git"); // level 4
        shallow_repos += 1;
    }
    if (files != 50'000) failed("tree", fmt::format("{} files", files));
    return shallow_repos;
}

void subrepos_row() {
    std::string pattern = (stdfs::temp_directory_path() / "pm-bench-subrepos-XXXXXX").string();
    if (!mkdtemp(pattern.data())) failed("mkdtemp", "no temporary folder");
    std::string const root = pattern;
    auto const expected = make_tree(root);
    Args const find_args = {root, "-maxdepth", "4", "-name", ".git", "-prune"};
    std::size_t ours_found = 0;
    auto figures = bench::alternate(
        "git_subrepos",
        timed([&] {
            auto found = git::subrepos(root);
            if (!found) failed("git::subrepos", found.error());
            ours_found = found->size();
        }),
        timed([&] { plain_or_fail(root, find_args, "/usr/bin/find"); }));
    auto listing = proc::run({.program = "find", .folder = root, .args = find_args, .quiet = true});
    if (!listing) failed("find", listing.error());
    auto find_found = static_cast<std::size_t>(std::count(listing->begin(), listing->end(), '\n'));
    stdfs::remove_all(root);
    fmt::print("git_subrepos (50,000 files): ours {:.1f} ms, find {:.1f} ms, {}, repositories ours {} = find {} = made {}\n",
               figures.ours_median(), figures.peer_median(), bench::ratio_text(figures), ours_found, find_found, expected);
}

// Appends to the first tracked files until the change weighs CHANGE_BYTES.
void make_change(std::string const& repo) {
    auto files = git::query_git(repo, {"ls-files"});
    if (!files) failed("ls-files", files.error());
    std::string const line(99, 'x');
    std::string block;
    while (block.size() < 10'000) block += line + "\n";
    std::size_t written = 0;
    for (std::size_t start = 0; written < CHANGE_BYTES && start < files->size();) {
        auto end = files->find('\n', start);
        std::ofstream(stdfs::path(repo) / files->substr(start, end - start), std::ios::app) << block;
        written += block.size();
        start = end + 1;
    }
}

Args const CHANGES_LINES[] = {
    {"-c", "core.quotepath=false", "-c", "color.ui=false", "rev-parse", "--verify", "-q", "HEAD"},
    {"-c", "core.quotepath=false", "-c", "color.ui=false", "diff", "--stat", "HEAD"},
    {"-c", "core.quotepath=false", "-c", "color.ui=false", "diff", "--no-ext-diff", "-U3", "HEAD"},
    {"-c", "core.quotepath=false", "-c", "color.ui=false", "ls-files", "--others", "--exclude-standard"},
};

// In a process of its own, so that its peak RSS is the summary's alone.
int changes_once(std::string const& repo) {
    auto context = git::changes_context(repo);
    if (!context) {
        fmt::print("{}\n", context.error());
        return 1;
    }
    return context->truncated && context->diff.size() <= git::CHANGES_DIFF_LIMIT ? 0 : 2;
}

void changes_row(std::string const& repo) {
    make_change(repo);
    auto const self = stdfs::canonical("/proc/self/exe").string();
    long ours_rss = 0, diff_rss = 0;
    auto figures = bench::alternate(
        "git_changes_context",
        timed([&] {
            auto ran = spawn_plain(repo, {"--changes", repo}, self);
            if (!ran.ok()) failed("git::changes_context", fmt::format("wait status {}", ran.status));
            ours_rss = std::max(ours_rss, ran.max_rss_kib);
        }),
        timed([&] {
            for (auto const& line : CHANGES_LINES) {
                auto ran = spawn_plain(repo, line);
                if (!ran.ok()) failed("git " + line[4], fmt::format("wait status {}", ran.status));
                if (line[5] == "--no-ext-diff") diff_rss = std::max(diff_rss, ran.max_rss_kib);
            }
        }));
    git::query_git(repo, {"checkout", "-q", "--", "."});
    fmt::print("git_changes_context (50 MB change): ours {:.0f} ms, git {:.0f} ms, {}; peak RSS ours {} MiB, git diff {} MiB\n",
               figures.ours_median(), figures.peer_median(), bench::ratio_text(figures), ours_rss / 1024, diff_rss / 1024);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--changes") return changes_once(argv[2]);
    if (argc != 2) {
        fmt::print("usage: {} <repository made by bench/git/generate.sh>\n", argv[0]);
        return 2;
    }
    std::string const repo = stdfs::canonical(argv[1]).string();
    // A run that was stopped may have left changes behind.
    git::query_git(repo, {"checkout", "-q", "--", "."});
    branches_row(repo);
    subrepos_row();
    changes_row(repo);
    return 0;
}
