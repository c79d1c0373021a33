#include "git/git.h"

#include "repo_fixture.h"

#include <gtest/gtest.h>

namespace {

namespace stdfs = std::filesystem;
using git_test::Repo;
using Args = std::vector<std::string>;

class Branches : public Repo {
protected:
    // git's short status of the working tree, to see that nothing was thrown away.
    std::string changes(std::string const& repo) { return git(repo, {"diff", "--stat"}); }
};

TEST_F(Branches, ListsLocalAndRemoteBranchesNewestFirstWithoutHeadRefs) {
    auto repo = cloned("list");
    git(repo, {"checkout", "-q", "-b", "feature"});
    commit_file(repo, "nuevo", 2'000'000'000);
    git(repo, {"checkout", "-q", "main"});
    auto listed = git::branches(repo);
    ASSERT_TRUE(listed) << listed.error();

    ASSERT_EQ(listed->size(), 3u) << "refs/remotes/origin/HEAD is left out";
    auto const& feature = (*listed)[0];
    EXPECT_EQ(feature.name, "feature");
    EXPECT_EQ(feature.full, "refs/heads/feature");
    EXPECT_FALSE(feature.remote);
    EXPECT_FALSE(feature.current);
    EXPECT_EQ(feature.upstream, std::nullopt);
    EXPECT_EQ(feature.time, 2'000'000'000);
    EXPECT_EQ(feature.subject, "nuevo");
    std::vector<std::string> rest = {(*listed)[1].full, (*listed)[2].full};
    std::sort(rest.begin(), rest.end());
    EXPECT_EQ(rest, (Args{"refs/heads/main", "refs/remotes/origin/main"}));
    for (auto const& branch : *listed) {
        SCOPED_TRACE(branch.full);
        if (branch.full == "refs/heads/main") {
            EXPECT_TRUE(branch.current);
            EXPECT_EQ(branch.upstream, "origin/main");
            EXPECT_EQ(branch.subject, "first");
        }
        if (branch.full == "refs/remotes/origin/main") {
            EXPECT_TRUE(branch.remote);
            EXPECT_EQ(branch.name, "origin/main");
            EXPECT_FALSE(branch.current);
        }
    }
    EXPECT_TRUE(log.take().empty()) << "the listing is quiet";

    git(repo, {"checkout", "-q", "--detach"});
    listed = git::branches(repo);
    ASSERT_TRUE(listed) << listed.error();
    for (auto const& branch : *listed) EXPECT_FALSE(branch.current) << branch.full;

    auto plain = git::branches(folder("plain"));
    ASSERT_FALSE(plain);
    EXPECT_NE(plain.error().find("not a git repository"), std::string::npos) << plain.error();
}

// Shapes git prints only when its format or its data are odd.
TEST_F(Branches, BranchLineShapes) {
    struct Case {
        char const* name;
        std::string line; // "|" stands for git's 0x1F
        bool yields;
        std::optional<std::string> upstream;
        std::int64_t time;
        std::string subject;
    };
    std::vector<Case> const cases = {
        {"two fields", "refs/heads/a|a", false, {}, 0, ""},
        {"three fields", "refs/heads/a|a| ", true, {}, 0, ""},
        {"empty date", "refs/heads/a|a| |||asunto", true, {}, 0, "asunto"},
        {"signed date", "refs/heads/a|a| |origin/a|+17|s", true, "origin/a", 17, "s"},
        {"date with blanks", "refs/heads/a|a| || 17|s", true, {}, 0, "s"},
        {"date out of range", "refs/heads/a|a| ||99999999999999999999|s", true, {}, 0, "s"},
        {"a HEAD ref", "refs/remotes/origin/HEAD|origin| ||1|s", false, {}, 0, ""},
        {"fields beyond the sixth", "refs/heads/a|a|*||5|s|extra", true, {}, 5, "s"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string line = c.line;
        std::replace(line.begin(), line.end(), '|', '\x1f');
        auto branch = git::parse_branch_line(line);
        ASSERT_EQ(branch.has_value(), c.yields);
        if (!branch) continue;
        EXPECT_EQ(branch->upstream, c.upstream);
        EXPECT_EQ(branch->time, c.time);
        EXPECT_EQ(branch->subject, c.subject);
    }
}

TEST_F(Branches, DefaultBranch) {
    struct Case {
        char const* name;
        std::function<std::string()> make;
        std::optional<std::string> answer; // nullopt: "no se encontró la rama por defecto"
        std::size_t failed_runs;            // a probe's "no" is an answer, never a failed run
    };
    std::vector<Case> const cases = {
        {"origin/HEAD points at develop",
         [&] {
             auto origin = folder("develop-origin.git");
             git(origin, {"init", "-q", "--bare"});
             auto seed = repository("develop-seed");
             git(seed, {"push", "-q", origin, "main", "main:develop"});
             git(origin, {"symbolic-ref", "HEAD", "refs/heads/develop"});
             git(test_root().string(), {"clone", "-q", origin, (test_root() / "develop").string()});
             return (test_root() / "develop").string();
         },
         "origin/develop", 0},
        {"a remote added by hand has no origin/HEAD",
         [&] {
             auto origin = folder("by-hand-origin.git");
             git(origin, {"init", "-q", "--bare"});
             auto repo = repository("by-hand");
             git(repo, {"remote", "add", "origin", origin});
             git(repo, {"push", "-q", "origin", "main"});
             git(repo, {"fetch", "-q", "origin"});
             return repo;
         },
         "origin/main", 0},
        {"origin/HEAD a plain ref",
         [&] {
             auto repo = repository("plain-head");
             git(repo, {"update-ref", "refs/remotes/origin/HEAD", "HEAD"});
             return repo;
         },
         "main", 0},
        {"main without remotes", [&] { return repository("local-main"); }, "main", 0},
        {"only master",
         [&] {
             auto repo = repository("local-master");
             git(repo, {"branch", "-m", "main", "master"});
             return repo;
         },
         "master", 0},
        {"neither",
         [&] {
             auto repo = repository("trunk");
             git(repo, {"branch", "-m", "main", "trunk"});
             return repo;
         },
         std::nullopt, 0},
        // git's own failure, not a "no": each of the five questions.
        {"outside a repository", [&] { return folder("plain"); }, std::nullopt, 5},
        {"missing folder", [&] { return (test_root() / "missing").string(); }, std::nullopt, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto repo = c.make();
        log.take();
        auto answer = git::default_branch(repo);
        if (c.answer) {
            ASSERT_TRUE(answer) << answer.error();
            EXPECT_EQ(*answer, *c.answer);
        } else {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error(), "no se encontró la rama por defecto");
        }
        auto entries = log.take();
        EXPECT_EQ(entries.size(), c.failed_runs);
        for (auto const& entry : entries) EXPECT_FALSE(entry.ok);
    }
}

TEST_F(Branches, ANameLikeAFileOrAnOptionNeverThrowsChangesAway) {
    auto repo = repository("fault");
    write(stdfs::path(repo) / "README.md", "# sin guardar\n");
    auto before = changes(repo);
    ASSERT_NE(before.find("README.md"), std::string::npos);

    auto file = git::checkout(repo, "README.md");
    ASSERT_FALSE(file);
    EXPECT_NE(file.error().find("invalid reference: README.md"), std::string::npos) << file.error();
    EXPECT_EQ(logged_runs(), (std::vector<Args>{{"checkout", "README.md", "--"}}));

    struct Case {
        char const* name;
        std::string branch;
        bool create;
        std::optional<std::string> from;
        std::string error;
    };
    std::vector<Case> const refused = {
        {"force", "-f", false, {}, "nombre de rama inválido: -f"},
        {"created as an option", "--orphan=x", true, {}, "nombre de rama inválido: --orphan=x"},
        {"start point as an option", "nueva", true, "-f", "nombre de rama inválido: -f"},
    };
    for (auto const& c : refused) {
        SCOPED_TRACE(c.name);
        auto refusal = git::checkout(repo, c.branch, {.create = c.create, .from = c.from});
        ASSERT_FALSE(refusal);
        EXPECT_EQ(refusal.error(), c.error);
    }
    EXPECT_TRUE(log.take().empty()) << "no git run for a refused name";
    EXPECT_EQ(changes(repo), before);
    EXPECT_EQ(read(stdfs::path(repo) / "README.md"), "# sin guardar\n");
    EXPECT_EQ(git(repo, {"branch", "--list"}), "* main\n");
}

TEST_F(Branches, CheckoutOfLocalRemoteAndNewBranches) {
    auto repo = cloned("switch");
    auto other = (test_root() / "switch-other").string();
    git(test_root().string(), {"clone", "-q", (test_root() / "switch-origin.git").string(), other});
    git(other, {"checkout", "-q", "-b", "feature"});
    commit_file(other, "feature-1");
    git(other, {"push", "-q", "origin", "feature"});
    git(repo, {"fetch", "-q"});
    log.take();
    auto head_of = [&](std::string const& ref) { return git(repo, {"rev-parse", ref}); };

    // A remote-tracking branch without a local one: a local branch that tracks it.
    ASSERT_TRUE(git::checkout(repo, "origin/feature"));
    EXPECT_EQ(git(repo, {"rev-parse", "--abbrev-ref", "HEAD", "@{u}"}), "feature\norigin/feature\n");
    EXPECT_EQ(logged_runs(), (std::vector<Args>{{"checkout", "--track", "origin/feature", "--"}}));

    // With the local branch behind: switched to as it is, not moved.
    git(other, {"checkout", "-q", "feature"});
    commit_file(other, "feature-2");
    git(other, {"push", "-q", "origin", "feature"});
    git(repo, {"fetch", "-q"});
    git(repo, {"checkout", "-q", "main"});
    auto local_before = head_of("feature");
    log.take();
    ASSERT_TRUE(git::checkout(repo, "origin/feature"));
    EXPECT_EQ(git(repo, {"rev-parse", "--abbrev-ref", "HEAD"}), "feature\n");
    EXPECT_EQ(head_of("HEAD"), local_before);
    EXPECT_NE(head_of("origin/feature"), local_before);
    EXPECT_EQ(logged_runs(), (std::vector<Args>{{"checkout", "feature", "--"}}));

    // A plain local name: no remote-tracking ref of that name, so a direct checkout.
    ASSERT_TRUE(git::checkout(repo, "main", {.from = "ignorado"}));
    EXPECT_EQ(git(repo, {"rev-parse", "--abbrev-ref", "HEAD"}), "main\n");
    EXPECT_EQ(logged_runs(), (std::vector<Args>{{"checkout", "main", "--"}})) << "the probe's \"no\" is not logged";

    // New branches, with and without a start point.
    ASSERT_TRUE(git::checkout(repo, "fix", {.create = true, .from = "origin/feature"}));
    EXPECT_EQ(head_of("fix"), head_of("origin/feature"));
    ASSERT_TRUE(git::checkout(repo, "otra", {.create = true}));
    EXPECT_EQ(head_of("otra"), head_of("fix"));
    EXPECT_EQ(logged_runs(), (std::vector<Args>{{"checkout", "-b", "fix", "--no-track", "origin/feature", "--"},
                                                {"checkout", "-b", "otra", "--"}}));

    auto taken = git::checkout(repo, "fix", {.create = true});
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error(), "fatal: a branch named 'fix' already exists");
    auto missing = git::checkout((test_root() / "missing").string(), "main");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "la carpeta no existe: " + (test_root() / "missing").string());
}

} // namespace
