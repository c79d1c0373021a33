// Run by CTest with a PATH that holds only an empty folder: neither git nor gh can be found.
#include "git/git.h"
#include "proc/proc.h"

#include "repo_fixture.h"

#include <gtest/gtest.h>

namespace {

using git_test::Repo;

class Missing : public Repo {
protected:
    void SetUp() override {
        Repo::SetUp();
        if (proc::find_program("git") || proc::find_program("gh")) GTEST_SKIP() << "needs a PATH without git and gh (run it through ctest)";
    }
};

TEST_F(Missing, EveryGitWrapperAnswersTheSameText) {
    std::string const text = "git no está instalado o no está en el PATH";
    auto repo = folder("repo");
    auto error_of = [](auto const& result) { return result ? std::string("(succeeded)") : result.error(); };
    struct Case {
        char const* name;
        std::string error;
    };
    Case const cases[] = {
        {"run_git", error_of(git::run_git(repo, {"status"}))},
        {"query_git", error_of(git::query_git(repo, {"status"}))},
        {"run_git_stdin", error_of(git::run_git_stdin(repo, {"apply", "-"}, "x"))},
        {"run_git_pathspec", error_of(git::run_git_pathspec(repo, {"add"}, {"a"}))},
        {"status", error_of(git::status(repo))},
        {"root", error_of(git::root(repo))},
        {"diff_file", error_of(git::diff_file(repo, "a", git::Changes::unstaged))},
        {"stage", error_of(git::stage(repo, {"a"}))},
        {"stage_all", error_of(git::stage_all(repo))},
        {"unstage", error_of(git::unstage(repo, {"a"}))},
        {"unstage_all", error_of(git::unstage_all(repo))},
        {"discard", error_of(git::discard(repo, {"a"}, {}))},
        {"apply_patch", error_of(git::apply_patch(repo, "x", {}))},
        {"commit", error_of(git::commit(repo, "m"))},
        {"stash", error_of(git::stash(repo, git::StashAction::push, std::nullopt))},
        {"ignore_add", error_of(git::ignore_add(repo, {"x"}))},
        {"run_bytes", error_of(proc::run_bytes("git", repo, {"show"}))},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.error, text);
    }
    EXPECT_TRUE(log.take().empty()) << "a run that never started is not logged";
}

TEST_F(Missing, GhGetsTheGenericTextOrItsOwn) {
    proc::ProcRequest request{.program = "gh", .folder = folder("repo"), .args = {"auth", "status"}};
    EXPECT_EQ(proc::run(request).error(), "gh no está instalado o no está en el PATH");
    request.not_found = "instalá gh";
    EXPECT_EQ(proc::run(request).error(), "instalá gh");
}

} // namespace
