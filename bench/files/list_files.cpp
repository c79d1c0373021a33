// fs_list_files on ≈100k files with nested ignore files, beside git ls-files and ripgrep on the same tree.
// Usage: bench_list_files

#include "fs/fs.h"
#include "proc/proc.h"
#include "side_by_side.h"
#include "tree.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

std::vector<std::string> lines_of(std::string const& text, char separator) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find(separator, start);
        if (end == std::string::npos) end = text.size();
        if (end > start) out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    std::sort(out.begin(), out.end());
    return out;
}

Result<std::vector<std::string>> peer(std::string const& program, std::vector<std::string> args, std::string const& cwd,
                                      char separator) {
    proc::SpawnOptions options;
    options.program = program;
    options.args = std::move(args);
    options.cwd = cwd;
    options.env = {{"GIT_CONFIG_NOSYSTEM", "1"}, {"HOME", cwd + "/.."}, {"XDG_CONFIG_HOME", cwd + "/../config"}};
    auto ran = proc::capture(options, std::nullopt, std::chrono::minutes(2));
    if (!ran) return fail(program + ": " + ran.error());
    if (!ran->exit.success()) return fail(program + ": " + ran->err);
    return lines_of(ran->out, separator);
}

} // namespace

int main() {
    bench_files::TempTree temp;
    auto const project = temp.root() / "project";
    std::filesystem::create_directories(project);
    std::filesystem::create_directories(temp.root() / "config");
    if (!proc::find_program("git") || !proc::find_program("rg")) {
        std::fprintf(stderr, "bench_list_files needs git and rg (ripgrep)\n");
        return 1;
    }
    if (auto made_repo = peer("git", {"init", "-q"}, project.string(), '\n'); !made_repo)
        bench::fail_side("list_files", made_repo.error());

    // 10 × 10 × 10 folders of 100 files: 100,000 files; every folder level has its own ignore file.
    bench_files::write_file(project / ".gitignore", "node_modules/\n*.log\n");
    std::size_t made = 0;
    for (int a = 0; a < 10; ++a) {
        auto top = project / ("pkg" + std::to_string(a));
        std::filesystem::create_directories(top);
        bench_files::write_file(top / ".gitignore", "*.tmp\nbuild-*/\n");
        for (int b = 0; b < 10; ++b) {
            auto mid = top / ("mod" + std::to_string(b));
            std::filesystem::create_directories(mid);
            bench_files::write_file(mid / ".gitignore", "!keep.tmp\n/local-*\n");
            for (int c = 0; c < 10; ++c) {
                auto leaf = mid / ("dir" + std::to_string(c));
                std::filesystem::create_directories(leaf);
                int fd = ::open(leaf.c_str(), O_RDONLY | O_DIRECTORY);
                for (int f = 0; f < 100; ++f) {
                    std::string name = f % 10 == 0 ? "x" + std::to_string(f) + ".tmp" : f % 17 == 0 ? "y" + std::to_string(f) + ".log" : "file" + std::to_string(f) + ".rs";
                    bench_files::touch_in(fd, name);
                    ++made;
                }
                bench_files::touch_in(fd, "keep.tmp");
                ::close(fd);
            }
        }
    }
    std::filesystem::create_directories(project / "node_modules/pkg");
    for (int i = 0; i < 1000; ++i) bench_files::write_file(project / "node_modules/pkg" / std::to_string(i), "");

    auto root = project.string();
    std::vector<std::string> ours, git, rg;
    auto timed = [](std::vector<std::string>& into, auto run) -> Result<double> {
        auto start = Clock::now();
        auto list = run();
        double const ms = ms_since(start);
        if (!list) return fail(list.error());
        into = std::move(*list);
        std::sort(into.begin(), into.end());
        return ms;
    };
    auto run_ours = [&] { return timed(ours, [&]() -> Result<std::vector<std::string>> { return fs::list_files(root); }); };
    auto versus_git = bench::alternate(
        "list_files", run_ours,
        [&] { return timed(git, [&] { return peer("git", {"ls-files", "-co", "--exclude-standard", "-z"}, root, '\0'); }); });
    auto versus_rg = bench::alternate(
        "list_files", run_ours, [&] { return timed(rg, [&] { return peer("rg", {"--files", "--hidden", "-g", "!.git"}, root, '\n'); }); });
    std::printf("list_files (%zu made): ours %.1f ms, git ls-files %.1f ms, %s; ours %.1f ms, rg --files %.1f ms, %s; "
                "files %zu = %zu = %zu, same list: git %s, rg %s\n",
                made, versus_git.ours_median(), versus_git.peer_median(), bench::ratio_text(versus_git).c_str(),
                versus_rg.ours_median(), versus_rg.peer_median(), bench::ratio_text(versus_rg).c_str(), ours.size(),
                git.size(), rg.size(), ours == git ? "yes" : "no", ours == rg ? "yes" : "no");
    return ours == git ? 0 : 1;
}
