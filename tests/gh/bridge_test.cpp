// The gh commands through the headless program's dev bridge, with "proc://log" collected: against the
// fake gh, and against the real gh 2.23 for what it does offline (signed out; a token with no GitHub remote).
#include "gh/fake_gh.h"
#include "gh/gh.h"

#include "core/program.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

namespace stdfs = std::filesystem;
using Env = std::vector<std::pair<std::string, std::string>>;

// A closed loopback port: should gh ever try the network, it reaches nothing but this.
Env const OFFLINE = {{"HTTPS_PROXY", "http://127.0.0.1:9"}, {"HTTP_PROXY", "http://127.0.0.1:9"}, {"NO_PROXY", ""},
                     {"GH_NO_UPDATE_NOTIFIER", "1"}};

class GhBridge : public gh_test::FakeGh {
protected:
    void SetUp() override {
        FakeGh::SetUp();
        // gh words its signed-out failure differently when it believes it runs under CI.
        for (auto const* name : {"GH_TOKEN", "GITHUB_TOKEN", "GH_ENTERPRISE_TOKEN", "GITHUB_ENTERPRISE_TOKEN", "GH_HOST", "GH_REPO",
                                 "CI", "BUILD_NUMBER", "RUN_ID"})
            unsetenv(name);
        setenv("GH_CONFIG_DIR", folder("gh-config").c_str(), 1);
    }

    // The program, its bridge listening to "proc://log".
    std::unique_ptr<core_test::Program> start(Env env = {}) {
        env.insert(env.end(), OFFLINE.begin(), OFFLINE.end());
        auto program = std::make_unique<core_test::Program>(std::vector<std::string>{"--headless"}, std::move(env));
        auto* bridge = program->bridge();
        if (!bridge) return program;
        auto listening = bridge->listen("proc://log");
        EXPECT_TRUE(listening && listening->ok);
        return program;
    }

    static std::vector<nlohmann::ordered_json> logged(core_test::Program& program) {
        std::vector<nlohmann::ordered_json> entries;
        for (auto const& event : program.bridge()->take_events()) entries.push_back(nlohmann::ordered_json::parse(event.payload));
        return entries;
    }
};

TEST_F(GhBridge, CommandsReadTheirArgumentsAndAnswerTheirRecords) {
    auto repo = repository("bridge");
    auto program = start();
    ASSERT_NE(program->bridge(), nullptr);
    auto args = [&](std::string const& rest) { return R"({"repo":)" + nlohmann::json(repo).dump() + rest + "}"; };

    auto list = program->call("gh_pr_list", args(""));
    ASSERT_TRUE(list.ok) << list.value;
    auto records = nlohmann::ordered_json::parse(list.value);
    ASSERT_EQ(records.size(), 3u);
    std::vector<std::string> keys;
    for (auto const& item : records[0].items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"number", "title", "author", "state", "isDraft", "headRefName", "baseRefName",
                                              "updatedAt", "url", "additions", "deletions", "reviewDecision", "checks",
                                              "isCrossRepository"}));
    EXPECT_TRUE(program->call("gh_pr_list", args(R"(,"state":null)")).ok);
    EXPECT_TRUE(program->call("gh_pr_list", args(R"(,"state":"closed")")).ok);
    auto runs = fake_runs();
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].argv[3], "open");
    EXPECT_EQ(runs[1].argv[3], "open");
    EXPECT_EQ(runs[2].argv[3], "closed");

    auto view = program->call("gh_pr_view", args(R"(,"number":7)"));
    ASSERT_TRUE(view.ok) << view.value;
    EXPECT_TRUE(view.value.starts_with(R"({"additions":12,"author":{"id":)")) << "gh's value, keys in byte order";

    auto created = program->call("gh_pr_create", R"({"request":{"repo":)" + nlohmann::json(repo).dump() +
                                                     R"(,"title":"T","body":"","base":"origin/main","draft":false,"extra":1}})");
    ASSERT_TRUE(created.ok) << created.value;
    EXPECT_EQ(created.value, R"("https://github.com/octo/demo/pull/10")");
    runs = fake_runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1].argv, (std::vector<std::string>{"pr", "create", "--title", "T", "--body", "", "--base", "main"}));

    auto status = program->call("gh_status", args(""));
    ASSERT_TRUE(status.ok) << status.value;
    EXPECT_EQ(status.value, R"({"installed":true,"authenticated":true,"message":""})");
    auto diff = program->call("gh_pr_diff", args(R"(,"number":0)"));
    ASSERT_TRUE(diff.ok) << diff.value;
    auto merged = program->call("gh_pr_merge", args(R"(,"number":7,"method":"merge","deleteBranch":true)"));
    ASSERT_TRUE(merged.ok) << merged.value;

    auto entries = logged(*program);
    std::vector<std::string> logged_commands;
    for (auto const& entry : entries) {
        EXPECT_EQ(entry["tool"], "gh");
        EXPECT_EQ(entry["cwd"], repo);
        logged_commands.push_back(entry["args"][1].get<std::string>());
    }
    EXPECT_EQ(logged_commands, (std::vector<std::string>{"list", "list", "list", "view", "create", "merge"}))
        << "the quiet status and diff successes leave no entry";
}

TEST_F(GhBridge, RefusesUnreadableArgumentsBeforeGhRuns) {
    auto repo = repository("arguments");
    auto program = start();
    ASSERT_NE(program->bridge(), nullptr);
    auto const repo_json = nlohmann::json(repo).dump();
    struct Case {
        char const* name;
        char const* command;
        std::string args;
        std::string error;
    };
    std::string const number_error = "invalid args `number` for command `gh_pr_view`: ";
    std::string const request_error = "invalid args `request` for command `gh_pr_create`: ";
    std::vector<Case> const cases = {
        {"negative number", "gh_pr_view", R"({"repo":)" + repo_json + R"(,"number":-1})",
         number_error + "invalid value: integer `-1`, expected u64"},
        {"fractional number", "gh_pr_view", R"({"repo":)" + repo_json + R"(,"number":1.5})",
         number_error + "invalid type: floating point `1.5`, expected u64"},
        {"exponent", "gh_pr_view", R"({"repo":)" + repo_json + R"(,"number":1e3})",
         number_error + "invalid type: floating point `1000.0`, expected u64"},
        {"digits in a string", "gh_pr_view", R"({"repo":)" + repo_json + R"(,"number":"7"})",
         number_error + "invalid type: string \"7\", expected u64"},
        {"missing number", "gh_pr_diff", R"({"repo":)" + repo_json + "}",
         "invalid args `number` for command `gh_pr_diff`: command gh_pr_diff missing required key number"},
        {"null review body", "gh_pr_review", R"({"repo":)" + repo_json + R"(,"number":1,"action":"approve","body":null})",
         "invalid args `body` for command `gh_pr_review`: command gh_pr_review missing required key body"},
        {"deleteBranch not a boolean", "gh_pr_merge", R"({"repo":)" + repo_json + R"(,"number":1,"method":"merge","deleteBranch":1})",
         "invalid args `deleteBranch` for command `gh_pr_merge`: invalid type: integer `1`, expected a boolean"},
        {"request without draft", "gh_pr_create", R"({"request":{"repo":)" + repo_json + R"(,"title":"T","body":"B"}})",
         request_error + "missing field `draft`"},
        {"request with title twice", "gh_pr_create",
         R"({"request":{"repo":)" + repo_json + R"(,"title":"T","body":"B","title":"U","draft":false}})",
         request_error + "duplicate field `title`"},
        {"request with a null base and draft twice", "gh_pr_create",
         R"({"request":{"repo":)" + repo_json + R"(,"title":"T","body":"B","base":null,"draft":true,"draft":true}})",
         request_error + "duplicate field `draft`"},
        {"request missing", "gh_pr_create", "{}",
         request_error + "command gh_pr_create missing required key request"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = program->call(c.command, c.args);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.value, c.error);
    }
    EXPECT_TRUE(fake_runs().empty()) << "gh never ran";
    EXPECT_TRUE(logged(*program).empty());
    auto repeated_elsewhere = program->call("gh_pr_comment", R"({"repo":)" + repo_json + R"(,"number":3,"body":"a","body":"b"})");
    ASSERT_TRUE(repeated_elsewhere.ok) << repeated_elsewhere.value;
    EXPECT_EQ(fake_runs().at(0).argv, (std::vector<std::string>{"pr", "comment", "3", "--body", "b"}))
        << "outside the strict record a repeated key keeps its last value";
}

TEST_F(GhBridge, RealGhSignedOut) {
    setenv("PATH", "/usr/local/bin:/usr/bin:/bin", 1);
    ASSERT_TRUE(proc::find_program("gh")) << "needs gh (scripts/install)";
    auto repo = repository("signed-out");
    auto program = start();
    ASSERT_NE(program->bridge(), nullptr);
    auto status = program->call("gh_status", R"({"repo":)" + nlohmann::json(repo).dump() + "}");
    ASSERT_TRUE(status.ok) << status.value;
    EXPECT_EQ(status.value, R"({"installed":true,"authenticated":false,"message":"You are not logged into any GitHub hosts. )"
                            R"(Run gh auth login to authenticate."})");
    auto list = program->call("gh_pr_list", R"({"repo":)" + nlohmann::json(repo).dump() + "}");
    EXPECT_FALSE(list.ok);
    EXPECT_EQ(list.value, gh::NOT_AUTHENTICATED);
    auto entries = logged(*program);
    ASSERT_EQ(entries.size(), 1u) << "signed out, gh's exit 1 of the sign-in check is its answer, not a failed run";
    EXPECT_EQ(entries[0]["args"], nlohmann::json::parse(R"(["pr","list","--state","open","--limit","50","--json",")" +
                                                        std::string(gh::LIST_FIELDS) + R"("])"));
    EXPECT_TRUE(entries[0]["output"].get<std::string>().starts_with("To get started with GitHub CLI, please run:  gh auth login"))
        << entries[0]["output"];
}

TEST_F(GhBridge, RealGhAcceptsTheFieldListsOfListAndView) {
    setenv("PATH", "/usr/local/bin:/usr/bin:/bin", 1);
    ASSERT_TRUE(proc::find_program("gh")) << "needs gh (scripts/install)";
    auto repo = repository("local-remote");
    git(repo, {"remote", "add", "origin", folder("elsewhere")});
    auto program = start({{"GH_TOKEN", "dummy-token-for-tests"}});
    ASSERT_NE(program->bridge(), nullptr);
    auto const repo_json = nlohmann::json(repo).dump();
    auto list = program->call("gh_pr_list", R"({"repo":)" + repo_json + R"(,"state":"all"})");
    auto view = program->call("gh_pr_view", R"({"repo":)" + repo_json + R"(,"number":7})");
    for (auto const* reply : {&list, &view}) {
        EXPECT_FALSE(reply->ok);
        EXPECT_EQ(reply->value, gh::NOT_AUTHENTICATED) << "gh's text names gh auth login";
    }
    auto entries = logged(*program);
    ASSERT_EQ(entries.size(), 2u);
    for (auto const& entry : entries) {
        auto output = entry["output"].get<std::string>();
        EXPECT_TRUE(output.starts_with("none of the git remotes configured for this repository point to a known GitHub host"))
            << output;
        EXPECT_EQ(output.find("Unknown JSON field"), std::string::npos);
    }
    EXPECT_EQ(entries[0]["args"].back(), std::string(gh::LIST_FIELDS));
    EXPECT_EQ(entries[1]["args"].back(), std::string(gh::VIEW_FIELDS));
}

} // namespace
