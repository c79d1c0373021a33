// History, commit detail, blame and file contents beside the same git command lines run directly,
// alternating the two sides over rounds after a warm-up of each. The commit of 5,000 files, the file
// with a long history and the 100 MB blob are added on branches of their own (kept for later runs).
#include "git/git.h"
#include "json/json.h"
#include "plain_run.h"
#include "proc/proc.h"

#include <fmt/core.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace stdfs = std::filesystem;
using bench_git::failed;
using bench_git::plain_or_fail;
using bench_git::spawn_plain;
using bench_git::timed;
using Args = std::vector<std::string>;

constexpr char const* FORMAT = "--pretty=format:%H%x1f%P%x1f%an%x1f%ae%x1f%at%x1f%D%x1f%s%x1e";
constexpr char const* FOLLOWED = "d000/f00000.txt";
constexpr int BLAME_COMMITS = 500;
constexpr std::size_t BLOB_BYTES = 100'000'000;

Args prefixed(Args args) {
    args.insert(args.begin(), {"-c", "core.quotepath=false", "-c", "color.ui=false"});
    return args;
}

void print(std::string const& name, bench::Rounds const& rounds, std::string const& check) {
    fmt::print("{}: ours {:.1f} ms, git {:.1f} ms, {}, {}\n", name, rounds.ours_median(), rounds.peer_median(),
               bench::ratio_text(rounds), check);
}

void log_row(std::string const& repo, std::string const& name, std::uint32_t limit, std::uint32_t skip,
             std::optional<std::string> const& file) {
    Args args = {"log", "--topo-order", "--decorate=full", FORMAT, "-n", std::to_string(limit), "--skip", std::to_string(skip)};
    if (file) args.insert(args.end(), {"--follow", "--", *file});
    std::size_t commits = 0;
    auto figures = bench::alternate(
        "git_log",
        timed([&] {
            auto listed = git::log(repo, {.limit = limit, .skip = skip, .file = file});
            if (!listed) failed("git::log", listed.error());
            commits = listed->size();
        }),
        timed([&] { plain_or_fail(repo, prefixed(args)); }));
    print(name, figures, fmt::format("commits {}", commits));
}

bool has_ref(std::string const& repo, std::string const& ref) {
    return git::query_git(repo, {"rev-parse", "--verify", "-q", ref}).has_value();
}

// The branches the rows need, made with one fast-import stream each.
void prepare(std::string const& repo) {
    auto import = [&](std::string const& stream) {
        if (auto ran = git::run_git_stdin(repo, {"fast-import", "--quiet"}, stream); !ran) failed("fast-import", ran.error());
    };
    if (!has_ref(repo, "refs/heads/bench/detail")) {
        std::string stream = "commit refs/heads/bench/detail\ncommitter Bench <b@example.com> 1800000000 +0000\n"
                             "data 12\nmany changes\nfrom refs/heads/main\n";
        for (int i = 0; i < 5000; ++i) {
            std::string body = fmt::format("changed file {}\n", i);
            stream += fmt::format("M 100644 inline d{:03}/f{:05}.txt\ndata {}\n{}\n", i % 500, i, body.size(), body);
        }
        import(stream);
    }
    if (!has_ref(repo, "refs/heads/bench/blame")) {
        std::string stream, text;
        for (int c = 0; c < BLAME_COMMITS; ++c) {
            text += fmt::format("line added by commit {}\n", c);
            stream += fmt::format("commit refs/heads/bench/blame\ncommitter Bench <b@example.com> {} +0000\ndata 6\nblame\n",
                                  1800000000 + c);
            if (c == 0) stream += "from refs/heads/main\n";
            stream += fmt::format("M 100644 inline blamed.txt\ndata {}\n{}\n", text.size(), text);
        }
        import(stream);
    }
    if (!has_ref(repo, "refs/heads/bench/blob")) {
        std::string blob;
        blob.reserve(BLOB_BYTES);
        while (blob.size() < BLOB_BYTES) blob += "a line of the large blob for the preview benchmarks\n";
        blob.resize(BLOB_BYTES);
        import(fmt::format("commit refs/heads/bench/blob\ncommitter Bench <b@example.com> 1800000000 +0000\ndata 4\nblob\n"
                           "from refs/heads/main\nM 100644 inline big.bin\ndata {}\n{}\n",
                           blob.size(), blob));
    }
}

int show_once(std::string const& repo, bool base64) {
    auto shown = base64 ? git::show_file_base64(repo, "bench/blob", "big.bin") : git::show_file(repo, "bench/blob", "big.bin");
    if (base64) return !shown && shown.error() == "imagen demasiado grande para previsualizar" ? 0 : 1;
    return shown && shown->size() == BLOB_BYTES ? 0 : 1;
}

// git show's output read to its end through a pipe by the plainest reader there is: the least a child's
// output costs to take in, whoever reads it.
void piped_show(std::string const& repo) {
    auto ran = spawn_plain(repo, {"-c", "git -C \"$0\" show --end-of-options bench/blob:big.bin | cat > /dev/null", repo}, "/bin/sh");
    if (!ran.ok()) failed("git show | cat", fmt::format("wait status {}", ran.status));
}

// Timed in this process, as the program calls it. The text is read whole, beside git show piped to cat;
// the preview is refused past its limit, beside git show writing the whole blob to /dev/null.
void show_row(std::string const& repo, bool base64) {
    auto figures = bench::alternate(
        "git_show_file",
        timed([&] {
            if (show_once(repo, base64) != 0) failed(base64 ? "git::show_file_base64" : "git::show_file", "wrong answer");
        }),
        base64 ? timed([&] {
            auto ran = spawn_plain(repo, prefixed({"show", "--end-of-options", "bench/blob:big.bin"}));
            if (!ran.ok()) failed("git show", fmt::format("wait status {}", ran.status));
        })
               : timed([&] { piped_show(repo); }));
    if (base64) {
        print("git_show_file_base64 (100 MB, refused)", figures, "refused past its limit, so git is stopped early");
        return;
    }
    fmt::print("git_show_file (100 MB): ours {:.1f} ms, git show | cat {:.1f} ms, {}, bytes {} whole\n", figures.ours_median(),
               figures.peer_median(), bench::ratio_text(figures), BLOB_BYTES);
}

// What the page is sent: git_show_file answers the blob's JSON text, written in one pass after the read.
void reply_row(std::string const& repo) {
    std::size_t bytes = 0;
    auto figures = bench::alternate(
        "git_show_file reply",
        timed([&] {
            auto shown = git::show_file(repo, "bench/blob", "big.bin");
            if (!shown || shown->size() != BLOB_BYTES) failed("git::show_file", shown ? "wrong answer" : shown.error());
            bytes = json::write_text(*shown).size();
        }),
        timed([&] { piped_show(repo); }));
    fmt::print("git_show_file (100 MB) as its reply text: ours {:.1f} ms, git show | cat {:.1f} ms, {}, JSON text {} bytes\n",
               figures.ours_median(), figures.peer_median(), bench::ratio_text(figures), bytes);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fmt::print("usage: {} <repository made by bench/git/generate.sh>\n", argv[0]);
        return 2;
    }
    std::string const repo = stdfs::canonical(argv[1]).string();
    prepare(repo);
    log_row(repo, "git_log 200/0", 200, 0, std::nullopt);
    log_row(repo, "git_log 2000/8000", 2000, 8000, std::nullopt);
    log_row(repo, "git_log 200 --follow", 200, 0, FOLLOWED);

    std::size_t files = 0;
    auto detail = bench::alternate(
        "git_commit_detail",
        timed([&] {
            auto shown = git::commit_detail(repo, "bench/detail");
            if (!shown) failed("git::commit_detail", shown.error());
            files = shown->files.size();
        }),
        timed([&] {
            plain_or_fail(repo, prefixed({"show", "--no-patch", "--decorate=full", std::string(FORMAT) + "%b",
                                          "--end-of-options", "bench/detail"}));
            plain_or_fail(repo, prefixed({"diff", "-M", "--name-status", "--end-of-options", "main", "bench/detail"}));
            plain_or_fail(repo, prefixed({"diff", "-M", "--numstat", "--end-of-options", "main", "bench/detail"}));
        }));
    print("git_commit_detail (5,000 files)", detail, fmt::format("files {}", files));

    // blame reads the working tree: the file's branch is checked out for the row (one file differs).
    if (auto moved = git::query_git(repo, {"checkout", "-q", "bench/blame"}); !moved) failed("checkout", moved.error());
    std::size_t lines = 0;
    auto blamed = bench::alternate(
        "git_blame",
        timed([&] {
            auto answer = git::blame(repo, "blamed.txt", std::nullopt);
            if (!answer) failed("git::blame", answer.error());
            lines = answer->size();
        }),
        timed([&] { plain_or_fail(repo, prefixed({"blame", "--line-porcelain", "--", "blamed.txt"})); }));
    git::query_git(repo, {"checkout", "-q", "main"});
    print(fmt::format("git_blame ({} commits)", BLAME_COMMITS), blamed, fmt::format("lines {}", lines));

    show_row(repo, false);
    reply_row(repo);
    show_row(repo, true);
    return 0;
}
