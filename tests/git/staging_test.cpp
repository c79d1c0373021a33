#include "git/git.h"

#include "repo_fixture.h"

#include <gtest/gtest.h>

namespace {

namespace stdfs = std::filesystem;
using git_test::Repo;
using Args = std::vector<std::string>;

class Staging : public Repo {
protected:
    // Paths in the index, one per line.
    std::string staged(std::string const& repo) { return git(repo, {"diff", "--cached", "--name-only", "-z"}); }
    static std::string names(std::vector<std::string> const& paths) {
        std::string joined;
        for (auto const& p : paths) joined += p + '\0';
        return joined;
    }
};

// Names that git would read as pathspec magic, wildcards or options if it were given the chance.
std::vector<std::string> const ODD_NAMES = {"a b.txt", "dir/ñ.txt", "-dash.txt", ":foo", "[ab].txt"};
std::vector<std::string> const LOOKALIKES = {"foo", "a.txt", "b.txt"};

TEST_F(Staging, StagesAndUnstagesExactlyTheNamedFiles) {
    for (bool with_commits : {true, false}) {
        SCOPED_TRACE(with_commits ? "with commits" : "without commits");
        auto repo = repository(with_commits ? "committed" : "empty", !with_commits);
        auto path = stdfs::path(repo);
        for (auto const& name : ODD_NAMES) write(path / name, "x\n");
        for (auto const& name : LOOKALIKES) write(path / name, "y\n");

        ASSERT_TRUE(git::stage(repo, ODD_NAMES));
        EXPECT_EQ(staged(repo), names({"-dash.txt", ":foo", "[ab].txt", "a b.txt", "dir/ñ.txt"}));
        auto runs = logged_runs();
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0], (Args{"add", "-A", "--pathspec-from-file=-", "--pathspec-file-nul"})) << "no path on the command line";

        ASSERT_TRUE(git::unstage(repo, {":foo", "[ab].txt"}));
        EXPECT_EQ(staged(repo), names({"-dash.txt", "a b.txt", "dir/ñ.txt"}));
        runs = logged_runs();
        if (with_commits) {
            EXPECT_EQ(runs, (std::vector<Args>{{"restore", "--staged", "--pathspec-from-file=-", "--pathspec-file-nul"}}));
        } else {
            // The HEAD probe's "no" is not logged; then the "rm" form runs.
            EXPECT_EQ(runs, (std::vector<Args>{{"rm", "--cached", "-r", "--quiet", "--ignore-unmatch", "--pathspec-from-file=-",
                                                "--pathspec-file-nul"}}));
        }

        ASSERT_TRUE(git::unstage_all(repo));
        EXPECT_EQ(staged(repo), "");
        runs = logged_runs();
        ASSERT_FALSE(runs.empty());
        Args const expected = with_commits ? Args{"reset", "--quiet"}
                                           : Args{"rm", "--cached", "-r", "--quiet", "--ignore-unmatch", "--", "."};
        EXPECT_EQ(runs.back(), expected);

        ASSERT_TRUE(git::stage_all(repo));
        EXPECT_EQ(logged_runs(), (std::vector<Args>{{"add", "-A"}}));
        EXPECT_NE(staged(repo).find("foo"), std::string::npos);
    }
}

TEST_F(Staging, EmptyListsRunNothingButTheProbe) {
    auto repo = repository("quiet");
    ASSERT_TRUE(git::stage(repo, {}));
    ASSERT_TRUE(git::run_git_pathspec(repo, {"add"}, {}));
    EXPECT_TRUE(log.take().empty());
    ASSERT_TRUE(git::unstage(repo, {})); // the successful quiet probe only
    EXPECT_TRUE(log.take().empty());
}

TEST_F(Staging, StagesDeletionsAndUntrackedFolders) {
    auto repo = repository("folders");
    auto path = stdfs::path(repo);
    write(path / "build/out.txt", "x\n");
    stdfs::remove(path / "README.md");
    ASSERT_TRUE(git::stage(repo, {"build/", "README.md"}));
    EXPECT_EQ(git(repo, {"diff", "--cached", "--name-status"}), "D\tREADME.md\nA\tbuild/out.txt\n");
}

TEST_F(Staging, FailuresAnswerGitsOwnText) {
    auto plain = folder("plain");
    auto result = git::stage(plain, {"x"});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "fatal: not a git repository (or any of the parent directories): .git");
    EXPECT_EQ(git::unstage_all(plain).error(), "fatal: not a git repository (or any of the parent directories): .git");
}

TEST_F(Staging, AppliesPatchesToTheIndexOrTheWorkingTree) {
    auto repo = repository("patch");
    auto path = stdfs::path(repo);
    write(path / "f.txt", "uno\ndos\ntres\n");
    git(repo, {"add", "f.txt"});
    git(repo, {"commit", "-q", "-m", "f"});
    write(path / "f.txt", "uno\nDOS\ntres\n");
    std::string const patch = git(repo, {"diff", "f.txt"});
    git(repo, {"checkout", "--", "f.txt"});
    log.take();

    struct Case {
        char const* name;
        bool cached, reverse;
        Args args;
        std::string worktree, index;
    };
    Case const cases[] = {
        {"to the working tree", false, false, {"apply", "--whitespace=nowarn", "--unidiff-zero", "-"},
         "uno\nDOS\ntres\n", "uno\ndos\ntres\n"},
        {"back out of the working tree", false, true, {"apply", "--whitespace=nowarn", "--unidiff-zero", "-R", "-"},
         "uno\ndos\ntres\n", "uno\ndos\ntres\n"},
        {"to the index", true, false, {"apply", "--whitespace=nowarn", "--unidiff-zero", "--cached", "-"},
         "uno\ndos\ntres\n", "uno\nDOS\ntres\n"},
        {"back out of the index", true, true, {"apply", "--whitespace=nowarn", "--unidiff-zero", "--cached", "-R", "-"},
         "uno\ndos\ntres\n", "uno\ndos\ntres\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(git::apply_patch(repo, patch, {.index = c.cached, .reversed = c.reverse}));
        EXPECT_EQ(read(path / "f.txt"), c.worktree);
        EXPECT_EQ(git(repo, {"show", ":f.txt"}), c.index);
        auto entries = log.take();
        ASSERT_EQ(entries.size(), 1u);
        Args expected = {"-c", "core.quotepath=false"};
        expected.insert(expected.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(entries[0].args, expected) << "no colour option before apply";
    }
}

TEST_F(Staging, RefusedPatchesAnswerGitsErrorAndTheProgramGoesOn) {
    auto repo = repository("refused");
    std::string const not_applying = "--- a/README.md\n+++ b/README.md\n@@ -1 +1 @@\n-no such line\n+x\n";
    std::string big(6 * 1024 * 1024, 'x');
    for (std::size_t i = 79; i < big.size(); i += 80) big[i] = '\n';
    std::string const big_and_broken = "--- a/README.md\n+++ b/README.md\n@@ -1 +1 @@\n" + big;
    struct Case {
        char const* name;
        std::string patch;
        std::string starts;
    };
    Case const cases[] = {
        {"does not apply", not_applying, "error: patch failed: README.md:1"},
        {"not a patch", "hola\n", "error: No valid patches in input"},
        {"several MiB, malformed", big_and_broken, "error: corrupt patch at line"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto applied = git::apply_patch(repo, c.patch, {});
        ASSERT_FALSE(applied);
        EXPECT_TRUE(applied.error().starts_with(c.starts)) << applied.error().substr(0, 300);
    }
    EXPECT_EQ(read(stdfs::path(repo) / "README.md"), "# prueba\n");
}

} // namespace
