#include "git/git.h"

#include "repo_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace stdfs = std::filesystem;
using git_test::Repo;
using Args = std::vector<std::string>;
using namespace std::string_literals;

class Commit : public Repo {
protected:
    std::string head(std::string const& repo) { return git(repo, {"rev-parse", "HEAD"}); }
};

TEST_F(Commit, CommitsTheIndexAndAnswersTheNewHash) {
    auto repo = repository("commit");
    write(stdfs::path(repo) / "a.txt", "a\n");
    git(repo, {"add", "a.txt"});
    auto hash = git::commit(repo, "agrega a");
    ASSERT_TRUE(hash) << hash.error();
    EXPECT_EQ(*hash + "\n", head(repo));
    EXPECT_EQ(hash->size(), 40u);
    EXPECT_EQ(git(repo, {"log", "-1", "--format=%s"}), "agrega a\n");
    // The staged-changes check and the hash query are quiet: only the commit is logged.
    EXPECT_EQ(logged_runs(), (std::vector<Args>{{"commit", "-m", "agrega a"}}));
}

TEST_F(Commit, NothingStagedIsRefusedAfterOneQuietRun) {
    auto repo = repository("nothing");
    write(stdfs::path(repo) / "untracked.txt", "x\n");
    auto before = head(repo);
    auto hash = git::commit(repo, "vacío");
    ASSERT_FALSE(hash);
    EXPECT_EQ(hash.error(), "no hay nada en el commit: agregá archivos primero");
    EXPECT_TRUE(log.take().empty());
    EXPECT_EQ(head(repo), before);
}

TEST_F(Commit, AmendingNeedsNothingStaged) {
    auto repo = repository("amend");
    auto before = head(repo);
    auto hash = git::commit(repo, "primero, mejor dicho", {.amend = true});
    ASSERT_TRUE(hash) << hash.error();
    EXPECT_NE(*hash + "\n", before);
    EXPECT_EQ(git(repo, {"rev-list", "--count", "HEAD"}), "1\n");
    EXPECT_EQ(git(repo, {"log", "-1", "--format=%s"}), "primero, mejor dicho\n");
    EXPECT_EQ(logged_runs(), (std::vector<Args>{{"commit", "-m", "primero, mejor dicho", "--amend"}}));
}

TEST_F(Commit, FailedCommitAnswersGitsText) {
    auto plain = folder("plain");
    auto hash = git::commit(plain, "x", {.amend = true});
    ASSERT_FALSE(hash);
    EXPECT_EQ(hash.error(), "fatal: not a git repository (or any of the parent directories): .git");
}

TEST_F(Commit, StashesEverythingAndTakesItBack) {
    auto repo = repository("stash");
    auto path = stdfs::path(repo);
    write(path / "README.md", "cambiado\n");
    write(path / "nuevo.txt", "nuevo\n");
    auto pushed = git::stash(repo, git::StashAction::push, std::nullopt);
    ASSERT_TRUE(pushed) << pushed.error();
    EXPECT_EQ(*pushed, "Saved working directory and index state On main: pellmorane\n");
    EXPECT_FALSE(stdfs::exists(path / "nuevo.txt")) << "untracked files go too";
    EXPECT_EQ(read(path / "README.md"), "# prueba\n");

    auto popped = git::stash(repo, git::StashAction::pop, "ignorado");
    ASSERT_TRUE(popped) << popped.error();
    EXPECT_EQ(read(path / "nuevo.txt"), "nuevo\n");
    EXPECT_EQ(read(path / "README.md"), "cambiado\n");

    write(path / "otro.txt", "x\n");
    ASSERT_TRUE(git::stash(repo, git::StashAction::push, "mensaje propio"));
    EXPECT_EQ(git(repo, {"stash", "list", "--format=%s"}), "On main: mensaje propio\n");
    EXPECT_EQ(logged_runs(), (std::vector<Args>{{"stash", "push", "-u", "-m", "pellmorane"},
                                                {"stash", "pop"},
                                                {"stash", "push", "-u", "-m", "mensaje propio"}}));
}

TEST_F(Commit, NewIgnorePatternsByTrimmedLines) {
    struct Case {
        char const* name;
        std::string text, pattern;
        bool is_new;
    };
    Case const cases[] = {
        {"absent", "dist/\n", "build/", true},
        {"present after trimming both", "dist/\r\n", " dist/ ", false},
        {"blank pattern", "", " \t", false},
        {"a comment does not hold the pattern", "# build\n", "build", true},
        {"case matters", "Build\n", "build", true},
        {"last line without a line feed", "a\nlogs/", "logs/", false},
        {"no-break spaces are white space", "x\n", "\xC2\xA0x", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(git::is_new_ignore_pattern(c.text, c.pattern), c.is_new);
    }
}

TEST_F(Commit, IgnoreAddAppendsOnlyTheNewPatternsThenUntracks) {
    struct Case {
        std::string name;
        std::optional<std::string> before; // absent: no .gitignore
        std::vector<std::string> patterns;
        std::string after;
        bool runs_git;
    };
    std::vector<Case> const cases = {
        {"new file", std::nullopt, {"logs/", "tmp.txt"}, "logs/\ntmp.txt\n", true},
        {"line feed added first", "dist/"s, {" logs/ "}, "dist/\nlogs/\n", true},
        {"already there", "dist/\r\n"s, {" dist/ "}, "dist/\r\n", false},
        {"only blanks", "a\n"s, {"", "  "}, "a\n", false},
        {"twice in one request", ""s, {"x", "x"}, "x\nx\n", true},
        {"not UTF-8: the bytes are kept", "\xFF\xFEviejo\nkeep/\n"s, {"keep/", "nuevo/"}, "\xFF\xFEviejo\nkeep/\nnuevo/\n", true},
    };
    int n = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto repo = repository("ignore" + std::to_string(n++));
        auto file = stdfs::path(repo) / ".gitignore";
        if (c.before) write(file, *c.before);
        ASSERT_TRUE(git::ignore_add(repo, c.patterns));
        EXPECT_EQ(read(file), c.after);
        auto runs = logged_runs();
        ASSERT_EQ(runs.size(), c.runs_git ? 1u : 0u);
        if (c.runs_git) {
            EXPECT_EQ(Args(runs[0].begin(), runs[0].begin() + 6), (Args{"rm", "-r", "--cached", "--ignore-unmatch", "--quiet", "--"}));
        }
    }
}

TEST_F(Commit, IgnoreAddStopsTrackingWhatThePatternsMatch) {
    auto repo = repository("untrack");
    auto path = stdfs::path(repo);
    write(path / "logs/a.log", "x\n");
    write(path / "keep.txt", "k\n");
    git(repo, {"add", "."});
    git(repo, {"commit", "-q", "-m", "logs"});
    ASSERT_TRUE(git::ignore_add(repo, {"logs/", "tmp.txt"}));
    EXPECT_EQ(logged_runs(), (std::vector<Args>{{"rm", "-r", "--cached", "--ignore-unmatch", "--quiet", "--", "logs/", "tmp.txt"}}));
    EXPECT_EQ(git(repo, {"ls-files"}), "README.md\nkeep.txt\n");
    EXPECT_TRUE(stdfs::exists(path / "logs/a.log")) << "the file stays on disk";
}

TEST_F(Commit, LinkedGitignoreStaysALink) {
    auto repo = repository("linked");
    auto shared = stdfs::path(folder("shared")) / "rules";
    write(shared, "a\n");
    stdfs::create_symlink(shared, stdfs::path(repo) / ".gitignore");
    ASSERT_TRUE(git::ignore_add(repo, {"b"}));
    EXPECT_TRUE(stdfs::is_symlink(stdfs::path(repo) / ".gitignore"));
    EXPECT_EQ(read(shared), "a\nb\n");
}

TEST_F(Commit, IgnoreAddFailsBeforeGitRuns) {
    auto repo = repository("folder-gitignore");
    stdfs::create_directories(stdfs::path(repo) / ".gitignore");
    auto added = git::ignore_add(repo, {"x"});
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error(), "no se pudo leer .gitignore: Is a directory");
    EXPECT_TRUE(log.take().empty());

    auto failing = git::ignore_add(repo + "/no existe", {"x"});
    ASSERT_FALSE(failing);
    EXPECT_EQ(failing.error(), "no se pudo escribir .gitignore: No such file or directory");
    EXPECT_TRUE(log.take().empty());
}

// Permission bits stop only an ordinary user, so these steps run as "nobody" when the tests run as root.
class IgnorePermissions : public Repo {
protected:
    std::string add_as_user(std::string const& folder, std::string const& pattern) {
        std::vector<std::string> args = {PM_GIT_IGNORE_HELPER, folder, pattern};
        std::string program = args[0];
        if (geteuid() == 0) {
            args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups"});
            program = "setpriv";
        } else {
            args.erase(args.begin());
        }
        auto ran = proc::capture({.program = program, .args = args}, std::nullopt, std::chrono::seconds(60));
        EXPECT_TRUE(ran) << (ran ? "" : ran.error());
        return ran ? ran->out + ran->err : std::string();
    }
};

TEST_F(IgnorePermissions, UnwritableFolderAndUnreadableFile) {
    auto locked = folder("locked");
    stdfs::permissions(locked, stdfs::perms(0555));
    EXPECT_EQ(add_as_user(locked, "x"), "error: no se pudo escribir .gitignore: Permission denied\n");
    EXPECT_FALSE(stdfs::exists(stdfs::path(locked) / ".gitignore"));

    auto hidden = folder("hidden");
    write(stdfs::path(hidden) / ".gitignore", "secreto\n");
    stdfs::permissions(stdfs::path(hidden) / ".gitignore", stdfs::perms::none);
    stdfs::permissions(hidden, stdfs::perms(0777));
    EXPECT_EQ(add_as_user(hidden, "x"), "error: no se pudo leer .gitignore: Permission denied\n");
    EXPECT_EQ(read(stdfs::path(hidden) / ".gitignore"), "secreto\n");
}

} // namespace
