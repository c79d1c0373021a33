// search_text's body beside `rg` as a user runs it (its default threads, the same skip rules), warm cache,
// alternating rounds, on a tree generated for the run: 10,000 files, ≈100 MB of code-like text, and a copy
// of ui/node_modules under a name the search enters. The tree lives in a fresh folder of its own
// ($TMPDIR or /tmp) and is removed at the end, so runs side by side never share it.
// Usage: bench_search [ui/node_modules to copy] [rounds]

#include "side_by_side.h"
#include "fs/walk.h"
#include "proc/proc.h"
#include "search/search.h"

#include <fmt/core.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace stdfs = std::filesystem;
constexpr int FILES = 10000;
constexpr std::uint64_t LIMIT = 20000;
constexpr char const* SKIPPED[] = {"node_modules", "target", "dist", "build", ".next", ".turbo", ".venv", "coverage"};

stdfs::path g_tree;

void remove_tree() {
    std::error_code ignored;
    if (!g_tree.empty()) stdfs::remove_all(g_tree, ignored);
}

[[noreturn]] void die(std::string const& text) { bench::fail_side("bench_search", text); }

stdfs::path make_folder() {
    char const* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/pellmorane-bench-search-XXXXXX";
    if (!mkdtemp(pattern.data())) die("no temporary folder: " + pattern);
    return pattern;
}

// About one line in 20,000 carries the rare marker, one in 200 the common one: a few hundred and about
// 12,500 matches, both under the limit, so every file is read to its end.
void generate(stdfs::path const& tree, std::string const& node_modules) {
    std::mt19937 random(42);
    char const* words[] = {"fn", "let", "const", "return", "if", "else", "match", "struct", "impl", "pub", "use", "self",
                           "value", "result", "error", "config", "handler", "request", "response", "buffer", "index"};
    std::string text;
    for (int file = 0; file < FILES; ++file) {
        auto folder = tree / ("pkg" + std::to_string(file % 50)) / ("mod" + std::to_string(file % 20));
        stdfs::create_directories(folder);
        text.clear();
        while (text.size() < 10000) {
            int count = 3 + static_cast<int>(random() % 10);
            text.append(random() % 4 * 4, ' ');
            for (int w = 0; w < count; ++w) {
                text += words[random() % std::size(words)];
                if (w + 1 < count) text += ' ';
            }
            auto pick = random() % 20000;
            text += pick == 0 ? " // needle_marker: handle the Error case\n" : pick < 100 ? "; // common_marker\n" : ";\n";
        }
        std::ofstream(folder / ("file" + std::to_string(file) + ".rs"), std::ios::binary) << text;
    }
    // The folder itself may be a link (a worktree sharing another's modules): copy what it points to.
    if (!node_modules.empty() && stdfs::exists(node_modules))
        stdfs::copy(stdfs::canonical(node_modules), tree / "vendor_modules",
                    stdfs::copy_options::recursive | stdfs::copy_options::copy_symlinks);
}

std::vector<std::string> rg_rules() {
    std::vector<std::string> args{"--hidden", "--no-follow", "--no-require-git", "-g", "!.git"};
    for (auto const* name : SKIPPED) {
        args.push_back("-g");
        args.push_back(std::string("!**/") + name + "/**");
    }
    return args;
}

Result<std::string> run_rg(std::vector<std::string> args) {
    proc::SpawnOptions options;
    options.program = "rg";
    options.cwd = g_tree.string();
    options.args = std::move(args);
    auto ran = proc::capture(options, std::nullopt, std::chrono::minutes(5));
    if (!ran) return fail(ran.error());
    if (!ran->exit.code || *ran->exit.code > 1) return fail("rg: " + ran->err);
    return std::move(ran->out);
}

struct Counted {
    std::uint64_t ours = 0, rg = 0;
};

// The files the search walks beside `rg --files` with the same rules (sizes aside: both look at every file).
Counted count_files() {
    Counted files;
    auto overrides = search::Overrides::create("", "");
    if (!overrides) die(overrides.error());
    search::walk_files(g_tree.string(), *overrides, [&](fs::WalkEntry const&) {
        ++files.ours;
        return true;
    });
    auto args = rg_rules();
    args.push_back("--files");
    auto listed = run_rg(args);
    if (!listed) die(listed.error());
    for (char c : *listed) files.rg += c == '\n';
    return files;
}

} // namespace

int main(int argc, char** argv) {
    std::string node_modules = argc > 1 ? argv[1] : "";
    int rounds = argc > 2 ? std::atoi(argv[2]) : bench::DEFAULT_ROUNDS;
    if (argc > 3 || rounds < 1 || (!node_modules.empty() && !stdfs::is_directory(node_modules)))
        die("usage: bench_search [ui/node_modules to copy] [rounds]");
    if (!proc::find_program("rg")) die("needs rg (ripgrep)");
    g_tree = make_folder();
    std::atexit(remove_tree);
    auto started = Clock::now();
    generate(g_tree, node_modules);
    auto files = count_files();
    fmt::print("tree: {} files walked by ours, {} listed by rg --files, generated in {:.1f} s\n", files.ours, files.rg,
               bench::ms_between(started, Clock::now()) / 1000);
    if (files.ours != files.rg) die("the two sides walk different files");

    struct Named {
        char const* name;
        search::SearchQuery query;
    };
    std::string const root = g_tree.string();
    std::vector<Named> const queries{
        {"rare literal", {root, "needle_marker", false, true, false, "", "", LIMIT}},
        {"rare literal, any case", {root, "NEEDLE_Marker", false, false, false, "", "", LIMIT}},
        {"common literal", {root, "common_marker", false, true, false, "", "", LIMIT}},
        {"regex", {root, "needle_\\w+: handle", true, true, false, "", "", LIMIT}},
    };
    for (auto const& [name, query] : queries) {
        Counted matches;
        std::uint64_t searched = 0;
        bool truncated = false;
        auto ours = [&]() -> Result<double> {
            auto start = Clock::now();
            auto result = search::run_search(query);
            double ms = bench::ms_between(start, Clock::now());
            if (!result) return fail(result.error());
            matches.ours = result->total;
            searched = result->searched;
            truncated = result->truncated;
            return ms;
        };
        auto peer = [&]() -> Result<double> {
            auto args = rg_rules();
            for (auto const* flag : {"--max-filesize", "2M", "--count-matches"}) args.push_back(flag);
            args.push_back(query.case_sensitive ? "-s" : "-i");
            if (!query.regex) args.push_back("-F");
            args.push_back("-e");
            args.push_back(query.query);
            auto start = Clock::now();
            auto out = run_rg(args);
            double ms = bench::ms_between(start, Clock::now());
            if (!out) return fail(out.error());
            // One "path:count" line per matching file.
            matches.rg = 0;
            std::string_view rest = *out;
            while (!rest.empty()) {
                auto line = rest.substr(0, rest.find('\n'));
                rest.remove_prefix(std::min(rest.size(), line.size() + 1));
                matches.rg += std::stoull(std::string(line.substr(line.rfind(':') + 1)));
            }
            return ms;
        };
        auto figures = bench::alternate("bench_search", ours, peer, rounds);
        fmt::print("{}: ours {:.0f} ms, rg {:.0f} ms, {}, matches {} = {}, text files read {}\n", name, figures.ours_median(),
                   figures.peer_median(), bench::ratio_text(figures), matches.ours, matches.rg, searched);
        if (truncated || matches.ours != matches.rg) die(fmt::format("{}: the two sides found different matches", name));
    }
    return 0;
}
