#include "git/git.h"

#include "repo_fixture.h"

#include <gtest/gtest.h>

namespace {

namespace stdfs = std::filesystem;
using git_test::Repo;

class RootDiff : public Repo {};

TEST_F(RootDiff, RootIsTheTopFolderTrimmed) {
    auto repo = repository("top");
    auto sub = stdfs::path(repo) / "a/b";
    stdfs::create_directories(sub);
    auto top = stdfs::canonical(repo).string();
    struct Case {
        char const* name;
        std::string folder;
        bool ok;
        std::string answer;
    };
    Case const cases[] = {
        {"subfolder", sub.string(), true, top},
        {"top folder itself", repo, true, top},
        {"outside any repository", folder("outside"), false,
         "fatal: not a git repository (or any of the parent directories): .git"},
        {"missing folder", repo + "/nope", false, "la carpeta no existe: " + repo + "/nope"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto root = git::root(c.folder);
        ASSERT_EQ(root.has_value(), c.ok) << (root ? *root : root.error());
        EXPECT_EQ(c.ok ? *root : root.error(), c.answer);
    }
    auto entries = log.take();
    ASSERT_EQ(entries.size(), 1u) << "only the failed quiet run is logged";
    EXPECT_FALSE(entries[0].ok);
}

TEST_F(RootDiff, DiffOfOneFileUnstagedOrStaged) {
    auto repo = repository("diff");
    auto path = stdfs::path(repo);
    for (auto const* name : {"plain.txt", "staged.txt", "-dash.txt", ":foo", "foo"}) write(path / name, "uno\n");
    git(repo, {"add", "."});
    git(repo, {"commit", "-q", "-m", "files"});
    write(path / "plain.txt", "dos\n");
    write(path / "staged.txt", "tres\n");
    git(repo, {"add", "staged.txt"});
    write(path / "-dash.txt", "cuatro\n");
    write(path / "foo", "cinco\n"); // ":foo" unchanged: its diff must not show "foo"
    write(path / "new.txt", "untracked\n");

    struct Case {
        char const* name;
        std::string file;
        git::Changes changes;
        std::string contains; // empty: the answer is empty
    };
    Case const cases[] = {
        {"unstaged change", "plain.txt", git::Changes::unstaged, "+dos"},
        {"unchanged file", "README.md", git::Changes::unstaged, ""},
        {"staged change hidden from the unstaged diff", "staged.txt", git::Changes::unstaged, ""},
        {"staged change", "staged.txt", git::Changes::staged, "+tres"},
        {"untracked file", "new.txt", git::Changes::unstaged, ""},
        {"a leading dash is still a path", "-dash.txt", git::Changes::unstaged, "+cuatro"},
        {"a leading colon is literal", ":foo", git::Changes::unstaged, ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto diff = git::diff_file(repo, c.file, c.changes);
        ASSERT_TRUE(diff) << diff.error();
        if (c.contains.empty()) EXPECT_EQ(*diff, "");
        else EXPECT_NE(diff->find(c.contains), std::string::npos) << *diff;
    }
    EXPECT_TRUE(log.take().empty()) << "diffs run quietly";
}

} // namespace
