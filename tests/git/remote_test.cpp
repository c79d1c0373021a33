#include "git/git.h"

#include "repo_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace {

namespace stdfs = std::filesystem;
using git_test::Repo;
using Args = std::vector<std::string>;
using namespace std::chrono_literals;

class Remote : public Repo {
protected:
    // A second clone of the same origin, for changes made "elsewhere".
    std::string other_clone(std::string const& name) {
        auto other = (test_root() / (name + "-other")).string();
        git(test_root().string(), {"clone", "-q", (test_root() / (name + "-origin.git")).string(), other});
        return other;
    }
    std::string upstream_of(std::string const& repo) { return git(repo, {"rev-parse", "--abbrev-ref", "@{u}"}); }
};

TEST_F(Remote, FetchUpdatesEveryRemoteAndPrunes) {
    auto repo = cloned("fetch");
    auto other = other_clone("fetch");
    git(other, {"push", "-q", "origin", "main:gone-soon"});
    git(repo, {"fetch", "-q"});
    git(other, {"push", "-q", "origin", ":gone-soon"});
    git(other, {"push", "-q", "origin", "main:added"});
    auto second = folder("fetch-upstream.git");
    git(second, {"init", "-q", "--bare"});
    git(other, {"push", "-q", second, "main:from-upstream"});
    git(repo, {"remote", "add", "upstream", second});
    log.take();

    auto fetched = git::fetch(repo);
    ASSERT_TRUE(fetched) << fetched.error();
    auto refs = git(repo, {"for-each-ref", "--format=%(refname)", "refs/remotes"});
    EXPECT_EQ(refs, "refs/remotes/origin/HEAD\nrefs/remotes/origin/added\nrefs/remotes/origin/main\n"
                    "refs/remotes/upstream/from-upstream\n");
    EXPECT_EQ(logged_runs(), (std::vector<Args>{{"fetch", "--all", "--prune"}}));
}

TEST_F(Remote, PullBringsCommitsAndAnswersGitsTextOnConflicts) {
    auto repo = cloned("pull");
    auto other = other_clone("pull");
    commit_file(other, "desde-otro");
    git(other, {"push", "-q", "origin", "main"});
    log.take();
    auto pulled = git::pull(repo);
    ASSERT_TRUE(pulled) << pulled.error();
    EXPECT_EQ(read(stdfs::path(repo) / "desde-otro"), "desde-otro\n");
    EXPECT_EQ(logged_runs(), (std::vector<Args>{{"pull"}}));

    // The user's configuration decides: a merge here, which conflicts.
    git(repo, {"config", "pull.rebase", "false"});
    write(stdfs::path(other) / "README.md", "otro\n");
    git(other, {"commit", "-q", "-am", "otro"});
    git(other, {"push", "-q", "origin", "main"});
    write(stdfs::path(repo) / "README.md", "nuestro\n");
    git(repo, {"commit", "-q", "-am", "nuestro"});
    auto conflicted = git::pull(repo);
    ASSERT_FALSE(conflicted);
    // git's error output (the fetch step's lines); the conflict itself it reports on standard output.
    EXPECT_NE(conflicted.error().find("main       -> origin/main"), std::string::npos) << conflicted.error();
    EXPECT_NE(read(stdfs::path(repo) / "README.md").find("<<<<<<<"), std::string::npos);
}

TEST_F(Remote, PushSetsTheUpstreamOnlyWhenItIsMissingOrGone) {
    auto repo = cloned("push");
    auto origin = (test_root() / "push-origin.git").string();

    git(repo, {"checkout", "-q", "-b", "feature"});
    commit_file(repo, "f1");
    log.take();
    auto first = git::push(repo);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(upstream_of(repo), "origin/feature\n");
    EXPECT_EQ(logged_runs(), (std::vector<Args>{{"push", "-u", "origin", "HEAD"}})) << "status and remote list are quiet";

    commit_file(repo, "f2");
    log.take();
    auto again = git::push(repo);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(git(origin, {"rev-parse", "feature"}), git(repo, {"rev-parse", "HEAD"}));
    EXPECT_EQ(logged_runs(), (std::vector<Args>{{"push"}}));

    git(origin, {"branch", "-D", "feature"});
    git(repo, {"fetch", "-q", "--prune"});
    log.take();
    auto gone = git::push(repo);
    ASSERT_TRUE(gone) << gone.error();
    EXPECT_EQ(git(origin, {"rev-parse", "feature"}), git(repo, {"rev-parse", "HEAD"}));
    EXPECT_EQ(logged_runs(), (std::vector<Args>{{"push", "-u", "origin", "HEAD"}}));
}

TEST_F(Remote, ABranchStartedFromARemoteBranchGetsItsOwnUpstreamOnTheFirstPush) {
    struct Case {
        char const* name;
        std::optional<std::string> push_default; // the user's push.default
    };
    for (auto const& c : {Case{"git's default", std::nullopt}, Case{"push.default=upstream", "upstream"}}) {
        SCOPED_TRACE(c.name);
        auto repo = cloned(c.push_default ? "upstream" : "simple");
        auto origin = (test_root() / ((c.push_default ? "upstream" : "simple") + std::string("-origin.git"))).string();
        git(repo, {"push", "-q", "origin", "main:develop"});
        git(repo, {"fetch", "-q"});
        if (c.push_default) git(repo, {"config", "push.default", *c.push_default});
        auto develop = git(origin, {"rev-parse", "develop"});

        ASSERT_TRUE(git::checkout(repo, "nueva", {.create = true, .from = "origin/develop"}));
        commit_file(repo, "trabajo");
        log.take();
        auto pushed = git::push(repo);
        ASSERT_TRUE(pushed) << pushed.error();
        EXPECT_EQ(git(repo, {"rev-parse", "--abbrev-ref", "nueva@{u}"}), "origin/nueva\n");
        EXPECT_EQ(git(origin, {"rev-parse", "nueva"}), git(repo, {"rev-parse", "HEAD"}));
        EXPECT_EQ(git(origin, {"rev-parse", "develop"}), develop) << "develop did not move";
        EXPECT_EQ(logged_runs(), (std::vector<Args>{{"push", "-u", "origin", "HEAD"}}));
    }
}

TEST_F(Remote, ForcedPushIsWithLeaseAndRefusedAfterTheRemoteMoved) {
    auto repo = cloned("lease");
    auto other = other_clone("lease");
    commit_file(other, "elsewhere");
    git(other, {"push", "-q", "origin", "main"});
    auto theirs = git(other, {"rev-parse", "HEAD"});
    git(repo, {"commit", "-q", "--amend", "-m", "reescrito"});
    log.take();

    auto refused = git::push(repo, git::Force::with_lease);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("stale info"), std::string::npos) << refused.error();
    EXPECT_EQ(git((test_root() / "lease-origin.git").string(), {"rev-parse", "main"}), theirs);
    EXPECT_EQ(logged_runs(), (std::vector<Args>{{"push", "--force-with-lease"}}));

    // Once the remote's state is known, the lease holds and the push goes through.
    git(repo, {"fetch", "-q"});
    auto forced = git::push(repo, git::Force::with_lease);
    ASSERT_TRUE(forced) << forced.error();
    EXPECT_EQ(git((test_root() / "lease-origin.git").string(), {"rev-parse", "main"}), git(repo, {"rev-parse", "HEAD"}));
}

TEST_F(Remote, PushChoosesOriginExactlyElseTheFirstRemote) {
    struct Case {
        char const* name;
        Args remotes;   // the second bare repository is added under the last name
        std::string upstream;
    };
    // git lists remotes in byte order, so "Origin" comes first.
    std::vector<Case> const cases = {
        {"origin among others", {"Origin", "origin"}, "origin/main\n"},
        {"no origin", {"Origin", "upstream"}, "Origin/main\n"},
    };
    int n = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto repo = repository("choose-" + std::to_string(n));
        for (auto const& remote : c.remotes) {
            auto bare = folder("choose-" + std::to_string(n) + "-" + remote + ".git");
            git(bare, {"init", "-q", "--bare"});
            git(repo, {"remote", "add", remote, bare});
        }
        ++n;
        log.take();
        auto pushed = git::push(repo);
        ASSERT_TRUE(pushed) << pushed.error();
        EXPECT_EQ(upstream_of(repo), c.upstream);
    }

    auto lonely = repository("lonely");
    log.take();
    auto none = git::push(lonely);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "el repo no tiene remotes configurados");
    EXPECT_TRUE(log.take().empty()) << "no push runs";

    auto plain = git::push(folder("plain"), git::Force::with_lease);
    ASSERT_FALSE(plain);
    EXPECT_NE(plain.error().find("not a git repository"), std::string::npos) << plain.error();
    EXPECT_EQ(logged_runs(), (std::vector<Args>{{"status", "--porcelain=v1", "-z", "-b", "--untracked-files=normal"}}));
}

// True once the process is gone (or only a zombie waiting for its reaper).
bool ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

TEST_F(Remote, AHungTransportIsKilledAtTheDeadline) {
    auto repo = repository("hung");
    auto pid_file = test_root() / "ssh.pid";
    auto sleeper = test_root() / "ssh-sleeper";
    write(sleeper, "#!/bin/sh\necho $$ > '" + pid_file.string() + "'\nexec sleep 3600\n");
    stdfs::permissions(sleeper, stdfs::perms::owner_all);
    git(repo, {"config", "core.sshCommand", sleeper.string()});
    git(repo, {"remote", "add", "origin", "ssh://example.invalid/x"});

    auto fetched = git::fetch(repo, 2s);
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error(), "git no terminó en 2 s y se canceló");
    auto text = read(pid_file);
    ASSERT_FALSE(text.empty()) << "the transport was started";
    pid_t const ssh = std::stoi(text);
    // The group was killed before the answer; its orphans are reaped by whoever adopted them.
    for (int i = 0; i < 500 && !ended(ssh); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(ended(ssh)) << "ssh " << ssh << " still runs";
    auto logged = log.take();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_FALSE(logged[0].ok);
}

} // namespace
