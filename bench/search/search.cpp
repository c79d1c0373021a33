// search_text's body on a large tree (generated when missing: 10,000 files, ≈100 MB of code-like text, and a
// copy of ui/node_modules under a name the search enters), beside `rg -j1` and `rg` with the same flags, warm
// cache, alternating rounds. Usage: bench_search <tree> [ui/node_modules to copy]
// The tree is a fifth of the ≈500 MB first asked for, so that scripts/bench stays within a few minutes on a
// busy machine; the figure is the ratio to rg on the same tree.

#include "proc/proc.h"
#include "search/search.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace stdfs = std::filesystem;
constexpr int ROUNDS = 5;
constexpr int FILES = 10000;

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
[[noreturn]] void die(std::string const& text) {
    std::fprintf(stderr, "bench_search: %s\n", text.c_str());
    std::exit(1);
}

void generate(stdfs::path const& tree, std::string const& node_modules) {
    std::mt19937 random(42);
    char const* words[] = {"fn", "let", "const", "return", "if", "else", "match", "struct", "impl", "pub", "use", "self",
                           "value", "result", "error", "config", "handler", "request", "response", "buffer", "index"};
    for (int file = 0; file < FILES; ++file) {
        auto folder = tree / ("pkg" + std::to_string(file % 50)) / ("mod" + std::to_string(file % 20));
        stdfs::create_directories(folder);
        std::string text;
        while (text.size() < 10000) {
            int count = 3 + static_cast<int>(random() % 10);
            text += std::string(random() % 4 * 4, ' ');
            for (int w = 0; w < count; ++w) text += std::string(words[random() % std::size(words)]) + (w + 1 < count ? " " : "");
            text += random() % 20000 == 0 ? " // needle_marker: handle the Error case\n" : ";\n";
        }
        std::ofstream(folder / ("file" + std::to_string(file) + ".rs"), std::ios::binary) << text;
    }
    // The folder itself may be a link (a worktree sharing another's modules): copy what it points to.
    if (!node_modules.empty() && stdfs::exists(node_modules))
        stdfs::copy(stdfs::canonical(node_modules), tree / "vendor_modules",
                    stdfs::copy_options::recursive | stdfs::copy_options::copy_symlinks);
}

struct Side {
    double ms;
    std::uint64_t matches;
    std::uint64_t searched = 0; // files
};

Side ours(search::SearchQuery const& query) {
    auto start = Clock::now();
    auto result = search::run_search(query);
    double ms = ms_since(start);
    if (!result) die("ours: " + result.error());
    return {ms, result->total, result->searched};
}

Side ripgrep(search::SearchQuery const& query, bool single) {
    proc::SpawnOptions options;
    options.program = "rg";
    options.cwd = query.root;
    options.args = {"--hidden", "--no-follow", "-g", "!.git", "--max-filesize", "2M", "--no-require-git", "--count-matches", "--stats"};
    for (auto const* name : {"node_modules", "target", "dist", "build", ".next", ".turbo", ".venv", "coverage"}) {
        options.args.push_back("-g");
        options.args.push_back(std::string("!**/") + name + "/**");
    }
    if (single) options.args.insert(options.args.begin(), "-j1");
    options.args.push_back(query.case_sensitive ? "-s" : "-i");
    if (!query.regex) options.args.push_back("-F");
    options.args.push_back("-e");
    options.args.push_back(query.query);
    auto start = Clock::now();
    auto ran = proc::capture(options, std::nullopt, std::chrono::minutes(5));
    double ms = ms_since(start);
    if (!ran || !ran->exit.code || *ran->exit.code > 1) die("rg: " + (ran ? ran->err : ran.error()));
    std::uint64_t matches = 0;
    std::size_t at = 0;
    while ((at = ran->out.find(':', at)) != std::string::npos) {
        auto end = ran->out.find('\n', at);
        matches += std::stoull(ran->out.substr(at + 1, end - at - 1));
        at = end;
    }
    // "--stats" ends the output with lines such as "10234 files searched".
    std::uint64_t searched = 0;
    if (auto line = ran->out.find(" files searched\n"); line != std::string::npos) {
        auto start = ran->out.rfind('\n', line);
        searched = std::stoull(ran->out.substr(start == std::string::npos ? 0 : start + 1, line - (start == std::string::npos ? 0 : start + 1)));
    }
    return {ms, matches, searched};
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) die("usage: bench_search <tree> [node_modules to copy]");
    stdfs::path tree = argv[1];
    if (!stdfs::exists(tree)) generate(tree, argc > 2 ? argv[2] : "");
    if (!proc::find_program("rg")) die("needs rg (ripgrep)");
    struct Named {
        char const* name;
        search::SearchQuery query;
    };
    std::vector<Named> queries{
        {"literal", {tree.string(), "needle_marker", false, true, false, "", "", 20000}},
        {"case-insensitive literal", {tree.string(), "NEEDLE_Marker", false, false, false, "", "", 20000}},
        {"regex", {tree.string(), "needle_\\w+: handle", true, true, false, "", "", 20000}},
    };
    for (auto const& [name, query] : queries) {
        ours(query); // warm-up of each side
        ripgrep(query, true);
        ripgrep(query, false);
        std::vector<double> mine, single, parallel, ratios;
        Side last_ours{}, last_rg{};
        for (int round = 0; round < ROUNDS; ++round) {
            last_ours = ours(query);
            mine.push_back(last_ours.ms);
            last_rg = ripgrep(query, true);
            single.push_back(last_rg.ms);
            parallel.push_back(ripgrep(query, false).ms);
            ratios.push_back(mine.back() / single.back());
        }
        std::printf("%s: ours %.0f ms, rg -j1 %.0f ms, rg %.0f ms, median ratio to rg -j1 %.2f (%d rounds), matches %llu (limit 20000) vs rg %llu, files searched %llu vs rg %llu\n",
                    name, median(mine), median(single), median(parallel), median(ratios), ROUNDS,
                    static_cast<unsigned long long>(last_ours.matches), static_cast<unsigned long long>(last_rg.matches), static_cast<unsigned long long>(last_ours.searched),
                    static_cast<unsigned long long>(last_rg.searched));
    }
    return 0;
}
