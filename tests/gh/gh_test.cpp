// The gh area against the fake gh: argument vectors, the process log, the texts of every failure.
#include "gh/gh.h"
#include "gh/describe.h"

#include "gh/fake_gh.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

namespace {

using gh_test::FakeGh;
using Json = nlohmann::json;
using Args = std::vector<std::string>;

template <class T>
std::string error_of(Result<T> const& result) {
    return result ? std::string("(succeeded)") : result.error();
}

TEST(ChecksSummary, FollowsTheFirstFailureThenPending) {
    struct Case {
        char const* name;
        char const* rollup;
        char const* summary;
    };
    Case const cases[] = {
        {"null", "null", ""},
        {"not an array", R"({"conclusion":"FAILURE"})", ""},
        {"empty array", "[]", ""},
        {"success then pending state", R"([{"conclusion":"SUCCESS","status":"COMPLETED"},{"state":"PENDING"}])", "pending"},
        {"lower-case success", R"([{"conclusion":"success"}])", "success"},
        {"null conclusion falls back to state", R"([{"conclusion":null,"state":"FAILURE"}])", "failure"},
        {"empty conclusion is not replaced by state", R"([{"conclusion":"","state":"SUCCESS","status":"COMPLETED"}])", "pending"},
        {"only a running status", R"([{"status":"IN_PROGRESS"}])", "pending"},
        {"neutral and skipped", R"([{"conclusion":"NEUTRAL","status":"COMPLETED"},{"conclusion":"SKIPPED"}])", "success"},
        {"decided at the first failure", R"([{"state":"PENDING"},{"conclusion":"CANCELLED"},{"conclusion":"FAILURE"}])", "failure"},
        {"every failing word", R"([{"conclusion":"TIMED_OUT"}])", "failure"},
        {"action required", R"([{"conclusion":"action_required"}])", "failure"},
        {"error state of a status context", R"([{"state":"ERROR"}])", "failure"},
        {"success with a queued status", R"([{"conclusion":"SUCCESS","status":"QUEUED"}])", "pending"},
        {"full upper-casing: dotless i", "[{\"conclusion\":\"FA\xC4\xB1LURE\"}]", "failure"},
        {"full upper-casing: long s", "[{\"conclusion\":\"\xC5\xBFUCCESS\",\"status\":\"completed\"}]", "success"},
        {"an element that is no object", R"([7])", "pending"},
        {"conclusion of another type, state absent", R"([{"conclusion":3,"status":"COMPLETED"}])", "pending"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gh::checks_summary(Json::parse(c.rollup)), c.summary);
    }
}

TEST(PullRequestFromJson, TakesDefaultsForMissingAndOddMembers) {
    struct Case {
        char const* name;
        char const* element;
        char const* record; // the written record, compact
    };
    std::string const defaults = R"({"number":0,"title":"","author":"","state":"","isDraft":false,"headRefName":"",)"
                                 R"("baseRefName":"","updatedAt":"","url":"","additions":0,"deletions":0,)"
                                 R"("reviewDecision":"","checks":"","isCrossRepository":false})";
    Case const cases[] = {
        {"not an object", "[1,2]", defaults.c_str()},
        {"empty object", "{}", defaults.c_str()},
        {"null author, negative number", R"({"author":null,"number":-1})", defaults.c_str()},
        {"fractional number, string additions", R"({"number":2.5,"additions":"7","isDraft":"true"})", defaults.c_str()},
        {"additions beyond signed 64 bits", R"({"additions":9223372036854775808,"deletions":-3})",
         R"({"number":0,"title":"","author":"","state":"","isDraft":false,"headRefName":"","baseRefName":"",)"
         R"("updatedAt":"","url":"","additions":0,"deletions":-3,"reviewDecision":"","checks":"","isCrossRepository":false})"},
        {"author without a login string", R"({"author":{"login":5},"number":18446744073709551615})",
         R"({"number":18446744073709551615,"title":"","author":"","state":"","isDraft":false,"headRefName":"",)"
         R"("baseRefName":"","updatedAt":"","url":"","additions":0,"deletions":0,"reviewDecision":"","checks":"",)"
         R"("isCrossRepository":false})"},
        {"texts copied as they are", R"({"title":"  Título  ","state":"open","url":"x","isCrossRepository":true,"statusCheckRollup":[]})",
         R"({"number":0,"title":"  Título  ","author":"","state":"open","isDraft":false,"headRefName":"","baseRefName":"",)"
         R"("updatedAt":"","url":"x","additions":0,"deletions":0,"reviewDecision":"","checks":"","isCrossRepository":true})"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(json::dump(json::write(gh::pull_request_from_json(Json::parse(c.element)))), c.record);
    }
}

TEST_F(FakeGh, ListsPullRequestsInGhsOrder) {
    auto repo = repository("list");
    auto list = gh::pr_list(repo, "all");
    ASSERT_TRUE(list) << list.error();
    ASSERT_EQ(list->size(), 3u);
    auto const& first = (*list)[0];
    EXPECT_EQ(first.number, 7u);
    EXPECT_EQ(first.title, "Login con passkeys");
    EXPECT_EQ(first.author, "octocat");
    EXPECT_EQ(first.head_ref_name, "feature/passkeys");
    EXPECT_EQ(first.updated_at, "2026-01-02T11:00:00Z");
    EXPECT_EQ(first.additions, 12);
    EXPECT_EQ(first.deletions, 3);
    EXPECT_EQ(first.review_decision, "REVIEW_REQUIRED");
    EXPECT_EQ(first.checks, "pending") << "a pending status context after a successful run";
    EXPECT_EQ((*list)[1].author, "app/dependabot");
    EXPECT_TRUE((*list)[1].is_draft);
    EXPECT_TRUE((*list)[1].is_cross_repository);
    EXPECT_EQ((*list)[1].checks, "pending") << "a running check has an empty conclusion";
    EXPECT_EQ((*list)[2].author, "");
    EXPECT_EQ((*list)[2].checks, "");
}

TEST_F(FakeGh, ViewAnswersGhsValueWithSortedKeysAndTheLastRepeat) {
    auto repo = repository("view");
    auto view = gh::pr_view(repo, 7);
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ((*view)["files"].size(), 2u);
    EXPECT_EQ((*view)["author"]["login"], "octocat");
    mode("repeated-key");
    view = gh::pr_view(repo, 7);
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ(json::dump(*view), R"({"body":"","number":7,"title":"último"})");
}

TEST_F(FakeGh, EveryCommandHandsGhItsArguments) {
    auto repo = repository("argv");
    std::string const list_fields(gh::LIST_FIELDS), view_fields(gh::VIEW_FIELDS);
    auto create = [&](std::optional<std::string> base, bool draft, std::string title = "T", std::string body = "B") {
        return gh::pr_create({.repo = repo, .title = std::move(title), .body = std::move(body), .base = std::move(base), .draft = draft});
    };
    struct Case {
        char const* name;
        std::function<Result<std::string>()> call;
        Args argv;
    };
    auto text = [](auto result) -> Result<std::string> {
        if (!result) return fail(result.error());
        return std::string("ok");
    };
    std::vector<Case> const cases = {
        {"status", [&] { return Result<std::string>(gh::status(repo).message); }, {"auth", "status"}},
        {"list", [&] { return text(gh::pr_list(repo, "merged")); }, {"pr", "list", "--state", "merged", "--limit", "50", "--json", list_fields}},
        {"view", [&] { return text(gh::pr_view(repo, 7)); }, {"pr", "view", "7", "--json", view_fields}},
        {"diff without colour", [&] { return gh::pr_diff(repo, 0); }, {"pr", "diff", "0", "--color", "never"}},
        {"checkout", [&] { return gh::pr_checkout(repo, 12); }, {"pr", "checkout", "12"}},
        {"ready", [&] { return gh::pr_ready(repo, 18446744073709551615ull); }, {"pr", "ready", "18446744073709551615"}},
        {"create without base", [&] { return create(std::nullopt, false); }, {"pr", "create", "--title", "T", "--body", "B"}},
        {"create with a blank base, empty texts", [&] { return create(" \t", false, "", ""); }, {"pr", "create", "--title", "", "--body", ""}},
        {"create with origin/ twice, draft", [&] { return create("origin/origin/feature", true); },
         {"pr", "create", "--title", "T", "--body", "B", "--base", "feature", "--draft"}},
        {"create with exactly origin/", [&] { return create("origin/", false); }, {"pr", "create", "--title", "T", "--body", "B", "--base", ""}},
        {"create with white space before origin/", [&] { return create(" origin/main", false); },
         {"pr", "create", "--title", "T", "--body", "B", "--base", " origin/main"}},
        {"create with another remote", [&] { return create("upstream/origin/main", false); },
         {"pr", "create", "--title", "T", "--body", "B", "--base", "upstream/origin/main"}},
        {"create with a title like a flag", [&] { return create(std::nullopt, false, "--draft", "-b x"); },
         {"pr", "create", "--title", "--draft", "--body", "-b x"}},
        {"merge rebase, delete branch", [&] { return gh::pr_merge(repo, 7, {.method = "rebase", .delete_branch = true}); }, {"pr", "merge", "7", "--rebase", "--delete-branch"}},
        {"merge merge", [&] { return gh::pr_merge(repo, 7, {.method = "merge"}); }, {"pr", "merge", "7", "--merge"}},
        {"merge in other letter case squashes", [&] { return gh::pr_merge(repo, 7, {.method = "Rebase"}); }, {"pr", "merge", "7", "--squash"}},
        {"merge with an empty method squashes", [&] { return gh::pr_merge(repo, 7, {.method = "", .delete_branch = true}); }, {"pr", "merge", "7", "--squash", "--delete-branch"}},
        {"approve with a blank body", [&] { return gh::pr_review(repo, 7, "approve", " \n\t"); }, {"pr", "review", "7", "--approve"}},
        {"request changes keeps the body untrimmed", [&] { return gh::pr_review(repo, 7, "request-changes", "\nArreglá esto\n\n"); },
         {"pr", "review", "7", "--request-changes", "--body", "\nArreglá esto\n\n"}},
        {"unknown action comments", [&] { return gh::pr_review(repo, 7, "APPROVE", ""); }, {"pr", "review", "7", "--comment"}},
        {"comment with an empty body", [&] { return gh::pr_comment(repo, 7, ""); }, {"pr", "comment", "7", "--body", ""}},
    };
    fake_runs();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = c.call();
        EXPECT_TRUE(result) << result.error();
        auto runs = fake_runs();
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].argv, c.argv);
        EXPECT_EQ(runs[0].cwd, repo);
    }
}

TEST_F(FakeGh, AnswersGhsOutputTrimmedOnlyForCreate) {
    auto repo = repository("answers");
    EXPECT_EQ(gh::pr_create({.repo = repo, .title = "T", .body = "B", .base = std::nullopt, .draft = false}).value(),
              "https://github.com/octo/demo/pull/10");
    EXPECT_EQ(gh::pr_comment(repo, 7, "x").value(), "https://github.com/octo/demo/pull/7#issuecomment-1\n");
    EXPECT_EQ(gh::pr_ready(repo, 7).value(), "") << "gh says it on its error output";
    EXPECT_TRUE(gh::pr_diff(repo, 7).value().ends_with("+export const login = 2\n"));
    auto status = gh::status(repo);
    EXPECT_TRUE(status.installed);
    EXPECT_TRUE(status.authenticated);
    EXPECT_EQ(status.message, "") << "gh 2.23 prints its sign-in report on standard error";
}

TEST_F(FakeGh, LogsEveryRunButTheQuietSuccesses) {
    auto repo = repository("log");
    EXPECT_TRUE(gh::status(repo).authenticated);
    EXPECT_TRUE(gh::pr_diff(repo, 7));
    EXPECT_TRUE(log.take().empty()) << "a successful sign-in check and diff are quiet";
    EXPECT_TRUE(gh::pr_checkout(repo, 7));
    EXPECT_TRUE(gh::pr_merge(repo, 7, {.method = "squash"}));
    auto entries = log.take();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].tool, "gh");
    EXPECT_EQ(entries[0].args, (Args{"pr", "checkout", "7"}));
    EXPECT_EQ(entries[0].cwd, repo);
    EXPECT_TRUE(entries[0].ok);
    EXPECT_EQ(entries[1].args, (Args{"pr", "merge", "7", "--squash"}));
    mode("signed-out");
    EXPECT_FALSE(gh::status(repo).authenticated);
    EXPECT_TRUE(log.take().empty()) << "signed out is an answer of the sign-in check, not a failed run";
    EXPECT_FALSE(gh::pr_diff(repo, 7));
    entries = log.take();
    ASSERT_EQ(entries.size(), 1u) << "a quiet run that fails is logged";
    EXPECT_FALSE(entries[0].ok);
    EXPECT_EQ(entries[0].args, (Args{"pr", "diff", "7", "--color", "never"}));
    EXPECT_EQ(entries[0].output, "To get started with GitHub CLI, please run:  gh auth login\n"
                                 "Alternatively, populate the GH_TOKEN environment variable with a GitHub API authentication token.");
    mode("cancelled");
    auto cancelled = gh::status(repo);
    EXPECT_FALSE(cancelled.authenticated);
    EXPECT_EQ(cancelled.message, "context canceled");
    entries = log.take();
    ASSERT_EQ(entries.size(), 1u) << "a sign-in check that ends otherwise is still a failed run";
    EXPECT_FALSE(entries[0].ok);
}

TEST_F(FakeGh, SignedOutRewritesEveryCommandButTheDiffAndStatus) {
    auto repo = repository("signed-out");
    mode("signed-out");
    auto status = gh::status(repo);
    EXPECT_TRUE(status.installed);
    EXPECT_FALSE(status.authenticated);
    EXPECT_EQ(status.message, "You are not logged into any GitHub hosts. Run gh auth login to authenticate.");
    std::string const rewritten(gh::NOT_AUTHENTICATED);
    struct Case {
        char const* name;
        std::string error;
    };
    Case const cases[] = {
        {"list", error_of(gh::pr_list(repo, "open"))},
        {"view", error_of(gh::pr_view(repo, 7))},
        {"checkout", error_of(gh::pr_checkout(repo, 7))},
        {"ready", error_of(gh::pr_ready(repo, 7))},
        {"create", error_of(gh::pr_create({.repo = repo, .title = "T", .body = "", .base = std::nullopt, .draft = true}))},
        {"merge", error_of(gh::pr_merge(repo, 7, {.method = "merge"}))},
        {"review", error_of(gh::pr_review(repo, 7, "approve", ""))},
        {"comment", error_of(gh::pr_comment(repo, 7, "hola"))},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.error, rewritten);
    }
    EXPECT_EQ(error_of(gh::pr_diff(repo, 7)),
              "To get started with GitHub CLI, please run:  gh auth login\n"
              "Alternatively, populate the GH_TOKEN environment variable with a GitHub API authentication token.");

    mode("shouting");
    EXPECT_EQ(error_of(gh::pr_checkout(repo, 7)), "HTTP 401: Bad credentials. RUN GH AUTH LOGIN AGAIN.")
        << "the marker is matched in its own letter case";
    mode("not-found");
    EXPECT_EQ(error_of(gh::pr_view(repo, 999)),
              "GraphQL: Could not resolve to a PullRequest with the number of 999. (repository.pullRequest)");
}

TEST_F(FakeGh, OutputThatIsNotTheExpectedJsonGivesNoPartialList) {
    auto repo = repository("bad-output");
    struct Case {
        char const* mode;
        std::string list_error, view_error;
    };
    Case const cases[] = {
        {"invalid-json", "respuesta de gh inválida: expected value at line 1 column 1",
         "respuesta de gh inválida: expected value at line 1 column 1"},
        {"trailing-text", "respuesta de gh inválida: trailing characters at line 2 column 1",
         "respuesta de gh inválida: trailing characters at line 2 column 1"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.mode);
        mode(c.mode);
        EXPECT_EQ(error_of(gh::pr_list(repo, "open")), c.list_error);
        EXPECT_EQ(error_of(gh::pr_view(repo, 1)), c.view_error);
    }
    mode("repeated-key");
    EXPECT_EQ(error_of(gh::pr_list(repo, "open")), "(succeeded)") << "the fallback fixture is a list";
}

TEST_F(FakeGh, AMissingFolderRunsNothing) {
    auto missing = folder("here") + "/no existe";
    std::string const text = "la carpeta no existe: " + missing;
    auto status = gh::status(missing);
    EXPECT_TRUE(status.installed);
    EXPECT_FALSE(status.authenticated);
    EXPECT_EQ(status.message, text);
    EXPECT_EQ(error_of(gh::pr_list(missing, "open")), text);
    EXPECT_EQ(error_of(gh::pr_diff(missing, 1)), text);
    EXPECT_EQ(error_of(gh::pr_comment(missing, 1, "x")), text);
    EXPECT_TRUE(fake_runs().empty());
    EXPECT_TRUE(log.take().empty());
}

TEST(GhTexts, TheNotInstalledTextKeepsItsPrefixAndMarker) {
    EXPECT_TRUE(gh::NOT_INSTALLED.starts_with(gh::NOT_INSTALLED_PREFIX));
    EXPECT_EQ(gh::NOT_INSTALLED_PREFIX.size(), 25u);
    EXPECT_TRUE(gh::NOT_INSTALLED.ends_with("`gh auth login`"));
    EXPECT_EQ(gh::NOT_AUTHENTICATED.size(), 62u);
}

} // namespace
