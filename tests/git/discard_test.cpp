// git_discard against GIO's real trash, kept in this program's own XDG_DATA_HOME.
#include "git/git.h"

#include "repo_fixture.h"

#include <gtest/gtest.h>

#include <sys/vfs.h>
#include <linux/magic.h>

namespace {

namespace stdfs = std::filesystem;
using git_test::Repo;

class Discard : public Repo {
protected:
    void SetUp() override {
        Repo::SetUp();
        m_trashed_before = trashed_count();
    }
    // What this test sent to the trash (the trash is the program's, shared by its tests).
    std::size_t trashed_now() const { return trashed_count() - m_trashed_before; }
    static stdfs::path trash() { return git_test::program_root() / "home/.local/share/Trash"; }
    static std::size_t trashed_count() {
        if (!stdfs::exists(trash() / "files")) return 0;
        return static_cast<std::size_t>(std::distance(stdfs::directory_iterator(trash() / "files"), stdfs::directory_iterator()));
    }
    // A repository with "f.txt" committed and changed.
    std::string changed_repository(std::string const& name) {
        auto repo = repository(name);
        write(stdfs::path(repo) / "f.txt", "uno\n");
        git(repo, {"add", "f.txt"});
        git(repo, {"commit", "-q", "-m", "f"});
        write(stdfs::path(repo) / "f.txt", "cambiado\n");
        log.take();
        return repo;
    }

private:
    std::size_t m_trashed_before = 0;
};

TEST_F(Discard, RestoresTrackedFilesAndTrashesUntrackedOnes) {
    auto repo = repository("discard");
    auto path = stdfs::path(repo);
    for (auto const* name : {":foo", "foo", "a b.txt", "-dash.txt", "[ab].txt", "a.txt"}) write(path / name, "original\n");
    git(repo, {"add", "."});
    git(repo, {"commit", "-q", "-m", "files"});
    for (auto const* name : {":foo", "foo", "a b.txt", "-dash.txt", "[ab].txt", "a.txt"}) write(path / name, "cambiado\n");
    write(path / "build/out.o", "binario\n");
    write(path / "build/deep/x.txt", "x\n");
    auto outside = stdfs::path(folder("outside")) / "target.txt";
    write(outside, "afuera\n");
    stdfs::create_symlink(outside, path / "link-out");
    log.take();

    auto done = git::discard(repo, {":foo", "a b.txt", "-dash.txt", "[ab].txt"}, {"build/", "link-out", "gone.txt"});
    ASSERT_TRUE(done) << done.error();
    for (auto const* name : {":foo", "a b.txt", "-dash.txt", "[ab].txt"}) EXPECT_EQ(read(path / name), "original\n") << name;
    for (auto const* name : {"foo", "a.txt"}) EXPECT_EQ(read(path / name), "cambiado\n") << name << " was not named";

    EXPECT_FALSE(stdfs::exists(path / "build"));
    EXPECT_EQ(read(trash() / "files/build/out.o"), "binario\n");
    EXPECT_TRUE(stdfs::exists(trash() / "files/build/deep/x.txt"));
    EXPECT_NE(read(trash() / "info/build.trashinfo").find("[Trash Info]"), std::string::npos);
    // The link went to the trash as a link; what it pointed at is untouched.
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(path / "link-out")));
    EXPECT_TRUE(stdfs::is_symlink(trash() / "files/link-out"));
    EXPECT_EQ(read(outside), "afuera\n");

    auto entries = log.take();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].args, (std::vector<std::string>{"-c", "core.quotepath=false", "restore", "--worktree",
                                                          "--pathspec-from-file=-", "--pathspec-file-nul"}));
}

TEST_F(Discard, RefusesEntriesOutsideTheRepositoryOrInGitsOwnFolder) {
    auto repo = changed_repository("guarded");
    auto path = stdfs::path(repo);
    write(path / "ok.txt", "suelto\n");
    write(path / "sub/file.txt", "x\n");
    auto elsewhere = stdfs::path(folder("elsewhere"));
    write(elsewhere / "x", "ajeno\n");
    write(path.parent_path() / "outside.txt", "vecino\n");
    stdfs::create_symlink(elsewhere, path / "link");
    stdfs::create_symlink(path / ".git", path / "gitlink");

    struct Case {
        std::string entry;
        std::string refusal; // followed by the entry
    };
    std::string const OUTSIDE = "ruta fuera del repositorio: ";
    std::string const GIT = "ruta interna de git: ";
    Case const cases[] = {
        {"../outside.txt", OUTSIDE},     {"/home/u/x", OUTSIDE},        {"link/x", OUTSIDE},
        {"./ok.txt", OUTSIDE},           {"sub/../../outside.txt", OUTSIDE},
        {".git", GIT},                   {".git/", GIT},                {".git/config", GIT},
        {"sub/.git", GIT},               {"sub/.git/config", GIT},      {"gitlink/config", GIT},
    };
    for (auto const& [entry, refusal] : cases) {
        SCOPED_TRACE(entry);
        auto done = git::discard(repo, {"f.txt"}, {"ok.txt", entry});
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error(), refusal + entry);
        EXPECT_EQ(read(path / "f.txt"), "cambiado\n") << "nothing restored";
        EXPECT_TRUE(stdfs::exists(path / "ok.txt")) << "nothing trashed";
        EXPECT_TRUE(log.take().empty()) << "no git run";
    }
    EXPECT_EQ(read(path.parent_path() / "outside.txt"), "vecino\n");
    EXPECT_EQ(read(elsewhere / "x"), "ajeno\n");
    EXPECT_TRUE(stdfs::exists(path / ".git/config"));
    EXPECT_EQ(trashed_now(), 0u);
}

TEST_F(Discard, DropsEmptyAndVanishedEntries) {
    auto repo = changed_repository("dropped");
    auto done = git::discard(repo, {}, {"", "/", "///", "missing.txt", "no/such/folder/x", "gone/"});
    ASSERT_TRUE(done) << done.error();
    EXPECT_TRUE(stdfs::exists(stdfs::path(repo) / ".git"));
    EXPECT_EQ(read(stdfs::path(repo) / "f.txt"), "cambiado\n");
    EXPECT_EQ(trashed_now(), 0u);
    EXPECT_TRUE(log.take().empty());
    ASSERT_TRUE(git::discard(repo, {}, {}));
}

TEST_F(Discard, AFailedRestoreTrashesNothing) {
    auto repo = changed_repository("unrestored");
    write(stdfs::path(repo) / "new.txt", "x\n");
    auto done = git::discard(repo, {"no-such-file.txt"}, {"new.txt"});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "error: pathspec 'no-such-file.txt' did not match any file(s) known to git");
    EXPECT_TRUE(stdfs::exists(stdfs::path(repo) / "new.txt"));
    EXPECT_EQ(trashed_now(), 0u);
}

TEST_F(Discard, ATrashFailureKeepsTheRestoreAndDeletesNothing) {
    struct statfs info {};
    if (statfs("/dev/shm", &info) != 0 || info.f_type != TMPFS_MAGIC) GTEST_SKIP() << "no tmpfs at /dev/shm";
    std::string pattern = "/dev/shm/pm-git-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    auto repo = stdfs::path(pattern) / "repo";
    stdfs::create_directories(repo);
    git(repo.string(), {"init", "-q"});
    write(repo / "f.txt", "uno\n");
    git(repo.string(), {"add", "f.txt"});
    git(repo.string(), {"commit", "-q", "-m", "f"});
    write(repo / "f.txt", "cambiado\n");
    write(repo / "new.txt", "nuevo\n");

    auto done = git::discard(repo.string(), {"f.txt"}, {"new.txt"});
    std::string restored = read(repo / "f.txt");
    bool kept = stdfs::exists(repo / "new.txt");
    stdfs::remove_all(pattern);
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().starts_with("no se pudo mandar a la papelera: ")) << done.error();
    EXPECT_EQ(restored, "uno\n");
    EXPECT_TRUE(kept);
}

} // namespace
