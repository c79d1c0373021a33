// Run by CTest with a PATH that holds only an empty folder: gh cannot be found.
#include "gh/gh.h"
#include "proc/proc.h"

#include "git/repo_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

class GhMissing : public git_test::Repo {
protected:
    void SetUp() override {
        Repo::SetUp();
        if (proc::find_program("gh")) GTEST_SKIP() << "needs a PATH without gh (run it through ctest)";
    }
};

TEST_F(GhMissing, EveryCommandAnswersTheNotInstalledText) {
    std::string const text(gh::NOT_INSTALLED);
    auto repo = folder("repo");
    auto status = gh::status(repo);
    EXPECT_FALSE(status.installed);
    EXPECT_FALSE(status.authenticated);
    EXPECT_EQ(status.message, text);
    auto error_of = [](auto const& result) { return result ? std::string("(succeeded)") : result.error(); };
    struct Case {
        char const* name;
        std::string error;
    };
    Case const cases[] = {
        {"list", error_of(gh::pr_list(repo, "open"))},
        {"view", error_of(gh::pr_view(repo, 1))},
        {"diff", error_of(gh::pr_diff(repo, 1))},
        {"checkout", error_of(gh::pr_checkout(repo, 1))},
        {"ready", error_of(gh::pr_ready(repo, 1))},
        {"create", error_of(gh::pr_create({.repo = repo, .title = "T", .body = "B", .base = "main", .draft = false}))},
        {"merge", error_of(gh::pr_merge(repo, 1, {.method = "squash", .delete_branch = true}))},
        {"review", error_of(gh::pr_review(repo, 1, "approve", ""))},
        {"comment", error_of(gh::pr_comment(repo, 1, ""))},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.error, text) << "not the not-authenticated text, though it names gh auth login";
    }
    EXPECT_TRUE(log.take().empty()) << "a run that never started is not logged";
}

} // namespace
