#include "git/git.h"
#include "git/describe.h"
#include "base/path_text.h"

#include "repo_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

namespace stdfs = std::filesystem;
using git_test::Repo;
using namespace std::string_literals;

class Status : public Repo {};

TEST_F(Status, BranchHeaderOfRealRepositories) {
    struct Expected {
        std::string branch;
        bool detached;
        std::optional<std::string> upstream;
        bool gone;
        std::uint32_t ahead, behind;
    };
    struct Case {
        std::string name;
        std::function<std::string()> make;
        Expected expected;
    };
    std::vector<Case> const cases = {
        {"level with its upstream", [&] { return cloned("level"); }, {"main", false, "origin/main", false, 0, 0}},
        {"ahead and behind",
         [&] {
             auto repo = cloned("diverged");
             auto other = test_root() / "diverged-other";
             git(test_root().string(), {"clone", "-q", (test_root() / "diverged-origin.git").string(), other.string()});
             for (auto const* name : {"b1", "b2", "b3"}) commit_file(other.string(), name);
             git(other.string(), {"push", "-q", "origin", "main"});
             commit_file(repo, "a1");
             commit_file(repo, "a2");
             git(repo, {"fetch", "-q"});
             return repo;
         },
         {"main", false, "origin/main", false, 2, 3}},
        {"upstream gone",
         [&] {
             auto repo = cloned("gone");
             git(repo, {"checkout", "-q", "-b", "feature"});
             git(repo, {"push", "-q", "-u", "origin", "feature"});
             git((test_root() / "gone-origin.git").string(), {"branch", "-D", "feature"});
             git(repo, {"fetch", "-q", "--prune"});
             return repo;
         },
         {"feature", false, "origin/feature", true, 0, 0}},
        {"no commits yet", [&] { return repository("fresh", true); }, {"main", false, std::nullopt, false, 0, 0}},
        {"detached HEAD",
         [&] {
             auto repo = repository("detached");
             git(repo, {"checkout", "-q", "--detach"});
             return repo;
         },
         {"HEAD", true, std::nullopt, false, 0, 0}},
        {"branch without upstream",
         [&] {
             auto repo = repository("topic");
             git(repo, {"checkout", "-q", "-b", "topic"});
             return repo;
         },
         {"topic", false, std::nullopt, false, 0, 0}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto status = git::status(c.make());
        ASSERT_TRUE(status) << status.error();
        EXPECT_EQ(status->branch, c.expected.branch);
        EXPECT_EQ(status->detached, c.expected.detached);
        EXPECT_EQ(status->upstream, c.expected.upstream);
        EXPECT_EQ(status->gone, c.expected.gone);
        EXPECT_EQ(status->ahead, c.expected.ahead);
        EXPECT_EQ(status->behind, c.expected.behind);
        EXPECT_TRUE(status->entries.empty());
        EXPECT_FALSE(status->truncated);
        EXPECT_EQ(status->staged_added + status->staged_removed + status->unstaged_added + status->unstaged_removed, 0u);
    }
    EXPECT_TRUE(log.take().empty()) << "status runs quietly";
}

TEST_F(Status, ParsesHeadersAndRecordsAsGitWritesThem) {
    struct Case {
        std::string name;
        std::string porcelain;
        std::string json;
    };
    auto const empty = [](std::string head) {
        return head + R"(,"entries":[],"truncated":false,"staged_added":0,"staged_removed":0,"unstaged_added":0,"unstaged_removed":0})";
    };
    std::vector<Case> const cases = {
        {"tracking list", "## feature...origin/feature [ahead 2, behind 11]\0"s,
         empty(R"({"branch":"feature","detached":false,"upstream":"origin/feature","gone":false,"ahead":2,"behind":11)")},
        {"gone", "## feature...origin/feature [gone]\0"s,
         empty(R"({"branch":"feature","detached":false,"upstream":"origin/feature","gone":true,"ahead":0,"behind":0)")},
        {"counts with a plus sign, junk ignored", "## a...b [ahead +4, behind x, other]\0"s,
         empty(R"({"branch":"a","detached":false,"upstream":"b","gone":false,"ahead":4,"behind":0)")},
        {"initial commit wording", "## Initial commit on trunk \0"s,
         empty(R"({"branch":"trunk","detached":false,"upstream":null,"gone":false,"ahead":0,"behind":0)")},
        {"no header", "",
         empty(R"({"branch":"","detached":false,"upstream":null,"gone":false,"ahead":0,"behind":0)")},
        {"staged rename", "R  new.txt\0old.txt\0"s,
         R"({"branch":"","detached":false,"upstream":null,"gone":false,"ahead":0,"behind":0,"entries":[{"path":"new.txt","orig":"old.txt","index":"R","worktree":" "}],"truncated":false,"staged_added":0,"staged_removed":0,"unstaged_added":0,"unstaged_removed":0})"},
        {"rename on the working-tree side takes its source too", " R new.txt\0old.txt\0?? x\0"s,
         R"({"branch":"","detached":false,"upstream":null,"gone":false,"ahead":0,"behind":0,"entries":[{"path":"new.txt","orig":"old.txt","index":" ","worktree":"R"},{"path":"x","orig":null,"index":"?","worktree":"?"}],"truncated":false,"staged_added":0,"staged_removed":0,"unstaged_added":0,"unstaged_removed":0})"},
        {"short records skipped", "M \0M  \0 M a\0"s,
         R"({"branch":"","detached":false,"upstream":null,"gone":false,"ahead":0,"behind":0,"entries":[{"path":"a","orig":null,"index":" ","worktree":"M"}],"truncated":false,"staged_added":0,"staged_removed":0,"unstaged_added":0,"unstaged_removed":0})"},
        {"copy whose source record is empty", "C  b\0"s,
         R"({"branch":"","detached":false,"upstream":null,"gone":false,"ahead":0,"behind":0,"entries":[{"path":"b","orig":"","index":"C","worktree":" "}],"truncated":false,"staged_added":0,"staged_removed":0,"unstaged_added":0,"unstaged_removed":0})"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(json::dump(json::write(git::parse_status(c.porcelain))), c.json);
    }
}

TEST_F(Status, EntriesOfRealChangesWithRenamesAndOddNames) {
    auto repo = repository("changes");
    auto path = stdfs::path(repo);
    write(path / "old.txt", "uno\ndos\n");
    write(path / "moved.txt", "tres\ncuatro\n");
    git(repo, {"add", "."});
    git(repo, {"commit", "-q", "-m", "more"});
    git(repo, {"mv", "old.txt", "new.txt"});
    // An intent-to-add rename: git writes the source after " R".
    stdfs::rename(path / "moved.txt", path / "arrived.txt");
    git(repo, {"add", "-N", "arrived.txt"});
    write(path / "año con espacio.txt", "x\n");
    write(path / "sub/inner.txt", "y\n");

    auto status = git::status(repo);
    ASSERT_TRUE(status) << status.error();
    std::vector<std::string> seen;
    for (auto const& e : status->entries) seen.push_back(e.index + e.worktree + " " + e.path + " <- " + e.orig.value_or("null"));
    EXPECT_EQ(seen, (std::vector<std::string>{
                        " R arrived.txt <- moved.txt",
                        "R  new.txt <- old.txt",
                        "?? año con espacio.txt <- null",
                        "?? sub/ <- null",
                    }));
}

TEST_F(Status, ANameThatIsNotUtf8IsListedInItsTextFormAndItsBytesDiffAndShow) {
    auto repo = repository("bytes");
    auto path = stdfs::path(repo);
    std::string const tracked = "viejo\xFF.txt", untracked = "nuevo\xFE.txt";
    write(path / tracked, "uno\n");
    git(repo, {"add", "."});
    git(repo, {"commit", "-q", "-m", "bytes"});
    write(path / tracked, "uno\ndos\n");
    write(path / untracked, "a\nb\nc\n");

    auto status = git::status(repo);
    ASSERT_TRUE(status) << status.error();
    std::vector<std::string> seen;
    for (auto const& e : status->entries) seen.push_back(e.index + e.worktree + " " + e.path);
    ASSERT_EQ(seen, (std::vector<std::string>{" M viejo\0ff.txt"s, "?? nuevo\0fe.txt"s}));
    EXPECT_EQ(status->unstaged_added, 1u + 3) << "the untracked file's lines are read by its bytes";

    // The page sends the text form back; the command table reads it to these bytes.
    auto bytes = base::path_bytes(status->entries[0].path);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(*bytes, tracked);
    auto diff = git::diff_file(repo, *bytes, git::Changes::unstaged);
    ASSERT_TRUE(diff) << diff.error();
    EXPECT_NE(diff->find("+dos"), std::string::npos) << *diff;
    auto shown = git::show_file(repo, "HEAD", tracked);
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_EQ(*shown, "uno\n");
}

TEST_F(Status, KeepsAtMost5000Entries) {
    auto repo = repository("many");
    for (int i = 0; i < 5001; ++i) write(stdfs::path(repo) / ("f" + std::to_string(i)), "");
    auto status = git::status(repo);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->entries.size(), 5000u);
    EXPECT_TRUE(status->truncated);

    auto exactly = repository("exactly");
    for (int i = 0; i < 5000; ++i) write(stdfs::path(exactly) / ("f" + std::to_string(i)), "");
    auto full = git::status(exactly);
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->entries.size(), 5000u);
    EXPECT_FALSE(full->truncated);
}

TEST_F(Status, CountsLinesOfStagedUnstagedAndUntrackedChanges) {
    auto repo = repository("counts");
    auto path = stdfs::path(repo);
    write(path / "tracked.txt", "a\nb\nc\n");
    write(path / "image.bin", "\0\1\2"s);
    git(repo, {"add", "."});
    git(repo, {"commit", "-q", "-m", "base"});
    write(path / "tracked.txt", "a\nB\nc\nd\n");            // unstaged: +2 -1
    write(path / "image.bin", "\0\1\3"s);     // binary: "-" counts 0
    write(path / "staged.txt", "1\n2\n3\n4\n5\n");
    git(repo, {"add", "staged.txt"});                         // staged: +5
    write(path / "three.txt", "uno\ndos\ntres");              // untracked: 3 (last line unterminated)
    write(path / "empty.txt", "");                            // 0
    write(path / "nul.txt", "text\0more\n"s); // binary: 0
    write(path / "big.txt", std::string(6 * 1024 * 1024, '\n')); // over 5 MiB: 0
    std::string five_mib(5 * 1024 * 1024, 'x');
    for (std::size_t i = 0; i < five_mib.size(); i += 1024) five_mib[i + 1023] = '\n';
    write(path / "five.txt", five_mib);                       // exactly 5 MiB: 5120
    write(path / "folder/inside.txt", "x\n");                 // listed as "folder/": 0
    stdfs::create_symlink("three.txt", path / "link.txt");    // followed: 3

    auto status = git::status(repo);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->staged_added, 5u);
    EXPECT_EQ(status->staged_removed, 0u);
    EXPECT_EQ(status->unstaged_added, 2u + 3 + 5120 + 3);
    EXPECT_EQ(status->unstaged_removed, 1u);

    // The list alone, then its counts from the list's untracked paths: the same figures in two steps.
    auto list = git::status_entries(repo);
    ASSERT_TRUE(list) << list.error();
    auto without = *status;
    without.staged_added = without.staged_removed = without.unstaged_added = without.unstaged_removed = 0;
    EXPECT_EQ(json::dump(json::write(*list)), json::dump(json::write(without)));
    std::vector<std::string> untracked;
    for (auto const& e : list->entries)
        if (e.index == "?" && e.worktree == "?") untracked.push_back(e.path);
    auto lines = git::status_lines(repo, untracked);
    ASSERT_TRUE(lines) << lines.error();
    EXPECT_EQ(json::dump(json::write(*lines)),
              R"({"staged_added":5,"staged_removed":0,"unstaged_added":5128,"unstaged_removed":1})");
}

TEST_F(Status, CountsRefuseUntrackedPathsThatLeaveTheRepository) {
    auto repo = repository("outside");
    write(test_root() / "secret.txt", "uno\ndos\n");
    write(stdfs::path(repo) / "dentro.txt", "uno\n");
    struct Case {
        std::string path;
        bool refused;
    };
    for (auto const& c : {Case{"../secret.txt", true}, Case{(test_root() / "secret.txt").string(), true},
                          Case{"sub/../../secret.txt", true}, Case{"./dentro.txt", true}, Case{"dentro.txt", false},
                          Case{"..raro.txt", false}}) {
        SCOPED_TRACE(c.path);
        auto lines = git::status_lines(repo, {"dentro.txt", c.path});
        if (c.refused) {
            ASSERT_FALSE(lines);
            EXPECT_EQ(lines.error(), "ruta fuera del repositorio: " + c.path);
        } else {
            ASSERT_TRUE(lines) << lines.error();
            EXPECT_EQ(lines->unstaged_added, c.path == "dentro.txt" ? 2u : 1u) << "a missing file counts 0";
        }
    }
}

// Sizes around the vector width, the byte counters' 255-step flush and the 1 MiB read.
TEST_F(Status, LineCountsAcrossReadAndVectorBoundaries) {
    struct Case {
        std::string name, text;
        std::uint64_t lines;
    };
    auto lines_of = [](std::size_t size, bool terminated) {
        std::string text(size, 'x');
        for (std::size_t i = 9; i < size; i += 10) text[i] = '\n';
        if (terminated && size) text.back() = '\n';
        return text;
    };
    auto feeds = [](std::string const& text) {
        return static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n')) + (text.empty() || text.back() == '\n' ? 0 : 1);
    };
    std::vector<Case> cases;
    for (std::size_t size : {1u, 15u, 16u, 17u, 4080u, 4081u, 4096u + 7, 1048575u, 1048576u, 1048577u, 3u * 1048576 + 5}) {
        for (bool terminated : {true, false}) {
            auto text = lines_of(size, terminated);
            cases.push_back({"size " + std::to_string(size) + (terminated ? " terminated" : " open"), text, feeds(text)});
        }
    }
    std::string late_nul = lines_of(1048576 + 20, true);
    late_nul[1048576 + 3] = '\0';
    cases.push_back({"NUL in the second read", late_nul, 0});
    std::string tail_nul = lines_of(4081, true);
    tail_nul[4080] = '\0';
    cases.push_back({"NUL in the last bytes past the vector steps", tail_nul, 0});
    cases.push_back({"only line feeds", std::string(70000, '\n'), 70000});
    auto folder = test_root() / "counts";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        auto path = folder / ("f" + std::to_string(i));
        write(path, cases[i].text);
        EXPECT_EQ(git::count_lines(path.string()), cases[i].lines);
    }
}

// git listed a file that is gone by the time it is read: it counts 0 and the others still count.
TEST_F(Status, UntrackedFileThatVanishedCountsZero) {
    auto folder = test_root() / "vanished";
    std::vector<git::StatusEntry> entries;
    for (int i = 0; i < 40; ++i) {
        auto name = "f" + std::to_string(i) + ".txt";
        if (i % 2 == 0) write(folder / name, "a\nb\n");
        entries.push_back({name, std::nullopt, "?", "?"});
    }
    entries.push_back({"sub/", std::nullopt, "?", "?"});
    EXPECT_EQ(git::untracked_lines(folder.string(), git::untracked_paths(entries)), 40u);
}

TEST_F(Status, OnlyTheFirst500UntrackedEntriesAreRead) {
    auto repo = repository("untracked");
    // git lists "aaa/" first: it uses one of the 500 places without being counted.
    write(stdfs::path(repo) / "aaa/x.txt", "x\n");
    for (int i = 0; i < 600; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%03d.txt", i);
        write(stdfs::path(repo) / name, "line\n");
    }
    auto status = git::status(repo);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->unstaged_added, 499u);
}

TEST_F(Status, NumstatSums) {
    struct Case {
        char const* name;
        std::string text;
        std::uint64_t added, removed;
    };
    Case const cases[] = {
        {"lines", "1\t2\ta.txt\n10\t0\tb.txt\n", 11, 2},
        {"binary marks", "-\t-\timage.png\n3\t1\tc\n", 3, 1},
        {"carriage returns and plus signs", "+4\t+5\tx\r\n", 4, 5},
        {"missing, empty and bad fields", "7\n\t\t\nx\ty\tz\n2\t\n", 9, 0},
        {"rename path with arrows", "1\t1\told => new\n", 1, 1},
        {"empty", "", 0, 0},
        {"no final line feed", "6\t7\tf", 6, 7},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto [added, removed] = git::sum_numstat(c.text);
        EXPECT_EQ(added, c.added);
        EXPECT_EQ(removed, c.removed);
    }
}

TEST_F(Status, FailuresAreTheRunnersTexts) {
    auto plain = folder("plain");
    auto not_repo = git::status(plain);
    ASSERT_FALSE(not_repo);
    EXPECT_EQ(not_repo.error(), "fatal: not a git repository (or any of the parent directories): .git");
    auto entries = log.take();
    ASSERT_EQ(entries.size(), 1u) << "the failed quiet run is logged";
    EXPECT_FALSE(entries[0].ok);
    EXPECT_EQ(entries[0].args, (std::vector<std::string>{"-c", "core.quotepath=false", "-c", "color.ui=false", "status",
                                                          "--porcelain=v1", "-z", "-b", "--untracked-files=normal"}));

    auto missing = git::status(plain + "/no existe");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "la carpeta no existe: " + plain + "/no existe");
    EXPECT_TRUE(log.take().empty());
}

TEST_F(Status, PorcelainIsTheSameInASpanishLocale) {
    auto repo = repository("locale");
    write(stdfs::path(repo) / "nuevo.txt", "x\n");
    setenv("LANG", "es_AR.UTF-8", 1);
    setenv("LC_ALL", "es_AR.UTF-8", 1);
    auto status = git::status(repo);
    unsetenv("LC_ALL");
    unsetenv("LANG");
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->branch, "main");
    ASSERT_EQ(status->entries.size(), 1u);
    EXPECT_EQ(status->entries[0].path, "nuevo.txt");
}

} // namespace
