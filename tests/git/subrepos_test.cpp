#include "git/git.h"

#include "repo_fixture.h"

#include <gtest/gtest.h>

namespace {

namespace stdfs = std::filesystem;
using git_test::Repo;
using Paths = std::vector<std::string>;

class Subrepos : public Repo {
protected:
    // A folder with an empty ".git" folder: what the walk looks for.
    void marker(std::string const& root, std::string const& relative) {
        stdfs::create_directories(stdfs::path(root) / relative / ".git");
    }
};

TEST_F(Subrepos, FindsRepositoriesDownToLevelThreeInByteOrder) {
    auto project = folder("project");
    for (auto const* relative : {"a", "B", "x/y/z", "p/q/r/s", "Build/k", "Node_Modules/n", "a/inside", "deep/er/est"})
        marker(project, relative);
    for (auto const* skipped : {"node_modules", "target", "build", "dist", "out", "coverage", "venv", "vendor",
                                "__pycache__", ".hidden", ".venv"})
        marker(project, std::string(skipped) + "/repo");
    write(stdfs::path(project) / "x/file.txt", "no es carpeta\n");
    // A linked work tree: a ".git" file.
    auto main_repo = repository("elsewhere");
    git(main_repo, {"worktree", "add", "-q", (stdfs::path(project) / "wt").string()});
    // A link to a folder holding a repository, and a link that loops.
    marker(folder("outside"), "linked-repo");
    stdfs::create_directory_symlink(test_root() / "outside", stdfs::path(project) / "via-link");
    stdfs::create_directory_symlink("..", stdfs::path(project) / "x" / "loop");

    auto found = git::subrepos(project);
    ASSERT_TRUE(found) << found.error();
    // Through the loop the project is seen again one level down, until the depth bound.
    Paths const expected = {
        project + "/B",          project + "/Build/k",  project + "/Node_Modules/n", project + "/a",
        project + "/deep/er/est", project + "/via-link/linked-repo", project + "/wt", project + "/x/loop/B",
        project + "/x/loop/a",   project + "/x/loop/wt", project + "/x/y/z",
    };
    EXPECT_EQ(*found, expected);
    EXPECT_TRUE(log.take().empty()) << "no git runs";
}

TEST_F(Subrepos, TheProjectItselfComesFirstAndPathsContinueItsText) {
    // Its own name is one the walk skips below it.
    auto project = repository("build");
    marker(project, "nested");
    marker(project, "nested/inner");
    auto module_source = repository("module-source");
    git(project, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", module_source, "mod"});
    struct Case {
        char const* name;
        std::string given;
        Paths expected;
    };
    std::vector<Case> const cases = {
        {"plain", project, {project, project + "/mod", project + "/nested"}},
        {"with a trailing slash", project + "/", {project + "/", project + "/mod", project + "/nested"}},
        {"through a dot", project + "/.", {project + "/.", project + "/./mod", project + "/./nested"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto found = git::subrepos(c.given);
        ASSERT_TRUE(found) << found.error();
        EXPECT_EQ(*found, c.expected);
    }
    auto alone = repository("alone");
    auto only = git::subrepos(alone);
    ASSERT_TRUE(only) << only.error();
    EXPECT_EQ(*only, (Paths{alone}));
    auto empty = git::subrepos(folder("empty"));
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty->empty());
}

TEST_F(Subrepos, AMissingPathOrAFileIsRefused) {
    auto file = test_root() / "file.txt";
    write(file, "x\n");
    for (auto const& path : {(test_root() / "missing").string(), file.string()}) {
        SCOPED_TRACE(path);
        auto found = git::subrepos(path);
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error(), "la carpeta no existe: " + path);
    }
}

} // namespace
