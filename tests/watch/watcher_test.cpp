#include "fs/fs.h"
#include "fs/fs_test_support.h"
#include "watch/watch.h"

#include <condition_variable>
#include <fcntl.h>
#include <set>

#ifndef PM_WATCH_PROBE
#error "PM_WATCH_PROBE names the helper program"
#endif

namespace {

using namespace std::chrono_literals;
using fs_test::run;
using fs_test::write_text;

// The events a watcher delivered, and waiting for them (waits end early; nothing asserts durations).
class Events {
public:
    watch::Sink sink() {
        return [this](watch::FsChange const& change) {
            std::lock_guard lock(m_mutex);
            m_events.push_back(change);
            m_changed.notify_all();
        };
    }
    // Waits (10 s at most) until `done` holds for the events so far.
    bool wait_for(std::function<bool(std::vector<watch::FsChange> const&)> const& done) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 10s, [&] { return done(m_events); });
    }
    // Lets the watcher settle: no event came for `quiet`.
    void settle(std::chrono::milliseconds quiet = 800ms) {
        std::unique_lock lock(m_mutex);
        for (;;) {
            auto count = m_events.size();
            if (!m_changed.wait_for(lock, quiet, [&] { return m_events.size() != count; })) return;
        }
    }
    std::vector<watch::FsChange> all() {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    void clear() {
        std::lock_guard lock(m_mutex);
        m_events.clear();
    }
    bool reported(std::string const& path) { return reported_in(all(), path); }
    static bool reported_in(std::vector<watch::FsChange> const& events, std::string const& path) {
        for (auto const& event : events)
            for (auto const& p : event.paths)
                if (p == path) return true;
        return false;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<watch::FsChange> m_events;
};

class WatcherTest : public fs_test::TempFolder {
protected:
    void TearDown() override {
        watch::stop(m_state);
        TempFolder::TearDown();
    }
    Status start(std::string const& root) { return watch::start(m_state, root, m_events.sink()); }
    fs_test::Ran git(std::vector<std::string> args) {
        args.insert(args.begin(), {"git", "-c", "user.name=t", "-c", "user.email=t@example.invalid"});
        return run(args, {{"HOME", home().string()}, {"GIT_CONFIG_NOSYSTEM", "1"}}, path("repo"));
    }
    fs_test::Ran shell(std::string const& script) { return run({"sh", "-c", script}, {}, root().string()); }

    watch::WatchState m_state;
    Events m_events;
};

TEST_F(WatcherTest, OneSaveGivesOneEventNamingOnlyTheTarget) {
    std::filesystem::create_directories(path("repo"));
    ASSERT_EQ(git({"init", "-q"}).code, 0);
    ASSERT_TRUE(start(path("repo")));
    auto saved = fs::write_file(path("repo/a.txt"), "hola", fs::Bom::no);
    ASSERT_TRUE(saved) << saved.error();
    ASSERT_TRUE(m_events.wait_for([](auto const& events) { return !events.empty(); }));
    m_events.settle();
    auto events = m_events.all();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].root, path("repo"));
    EXPECT_EQ(events[0].paths, std::vector<std::string>{path("repo/a.txt")});
    EXPECT_FALSE(events[0].git);
}

TEST_F(WatcherTest, GitCommandsSetTheGitFlagWithoutListingGitsFiles) {
    std::filesystem::create_directories(path("repo"));
    ASSERT_EQ(git({"init", "-q"}).code, 0);
    write_text(path("repo/a.txt"), "a");
    ASSERT_EQ(git({"add", "a.txt"}).code, 0);
    ASSERT_TRUE(start(path("repo")));
    struct Case {
        std::string name;
        std::vector<std::string> command;
    };
    for (auto const& c : {Case{"commit", {"commit", "-q", "-m", "first"}}, Case{"new branch", {"checkout", "-q", "-b", "other"}}}) {
        SCOPED_TRACE(c.name);
        m_events.clear();
        auto ran = git(c.command);
        ASSERT_EQ(ran.code, 0) << ran.err;
        ASSERT_TRUE(m_events.wait_for([](auto const& events) {
            return std::any_of(events.begin(), events.end(), [](auto const& e) { return e.git; });
        }));
        m_events.settle();
        for (auto const& event : m_events.all()) EXPECT_EQ(event.paths, std::vector<std::string>{});
    }
}

TEST_F(WatcherTest, ABurstOfFilesGivesAHandfulOfEvents) {
    std::filesystem::create_directories(path("p/burst"));
    ASSERT_TRUE(start(path("p")));
    constexpr int FILES = 5000;
    int dir = ::open(path("p/burst").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    for (int i = 0; i < FILES; ++i) ::close(openat(dir, std::to_string(i).c_str(), O_CREAT | O_WRONLY, 0644));
    ::close(dir);
    ASSERT_TRUE(m_events.wait_for([&](auto const& events) {
        std::set<std::string> seen;
        for (auto const& event : events) {
            if (event.git) return true; // the queue overflowed: reported as "anything changed"
            seen.insert(event.paths.begin(), event.paths.end());
        }
        return seen.size() >= FILES;
    }));
    m_events.settle();
    EXPECT_LE(m_events.all().size(), 10u);
}

TEST_F(WatcherTest, NewFoldersAreWatchedAndScannedAtOnce) {
    std::filesystem::create_directories(path("p"));
    ASSERT_TRUE(start(path("p")));
    ASSERT_EQ(shell("mkdir -p p/a/b && touch p/a/b/c").code, 0);
    ASSERT_TRUE(m_events.wait_for([&](auto const& events) { return Events::reported_in(events, path("p/a/b/c")); }));
    // A folder moved in is watched too.
    std::filesystem::create_directories(path("outside/in/deeper"));
    write_text(path("outside/in/deeper/old.txt"), "");
    std::filesystem::rename(path("outside/in"), path("p/in"));
    ASSERT_TRUE(m_events.wait_for([&](auto const& events) { return Events::reported_in(events, path("p/in/deeper/old.txt")); }));
    m_events.settle();
    write_text(path("p/in/deeper/new.txt"), "");
    ASSERT_TRUE(m_events.wait_for([&](auto const& events) { return Events::reported_in(events, path("p/in/deeper/new.txt")); }));
}

TEST_F(WatcherTest, RenamesInsideTheTreeAndMovesOutKeepPathsRight) {
    std::filesystem::create_directories(path("p/old/sub"));
    std::filesystem::create_directories(path("p/leaving/sub"));
    std::filesystem::create_directories(path("outside"));
    ASSERT_TRUE(start(path("p")));
    std::filesystem::rename(path("p/old"), path("p/new"));
    std::filesystem::rename(path("p/leaving"), path("outside/left"));
    ASSERT_TRUE(m_events.wait_for([&](auto const& events) { return Events::reported_in(events, path("p/new")) && Events::reported_in(events, path("p/leaving")); }));
    m_events.settle();
    m_events.clear();
    write_text(path("outside/left/sub/gone.txt"), "");
    write_text(path("p/new/sub/here.txt"), "");
    ASSERT_TRUE(m_events.wait_for([&](auto const& events) { return Events::reported_in(events, path("p/new/sub/here.txt")); }));
    m_events.settle();
    for (auto const& event : m_events.all())
        for (auto const& p : event.paths) EXPECT_EQ(p.find("gone.txt"), std::string::npos) << p;
}

TEST_F(WatcherTest, LosingTheRootReportsTheRootWithTheGitFlag) {
    std::filesystem::create_directories(path("p/x"));
    ASSERT_TRUE(start(path("p")));
    std::filesystem::remove_all(path("p"));
    ASSERT_TRUE(m_events.wait_for([&](auto const& events) {
        return std::any_of(events.begin(), events.end(), [&](auto const& e) {
            return e.git && std::find(e.paths.begin(), e.paths.end(), path("p")) != e.paths.end();
        });
    }));
}

TEST_F(WatcherTest, AFailedStartKeepsTheEarlierWatcherAndStopEndsReports) {
    std::filesystem::create_directories(path("p"));
    write_text(path("file"), "");
    ASSERT_TRUE(start(path("p")));
    for (auto const& bad : {path("file"), path("missing")}) {
        SCOPED_TRACE(bad);
        auto started = start(bad);
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error(), "la carpeta no existe: " + bad);
    }
    write_text(path("p/still.txt"), "");
    ASSERT_TRUE(m_events.wait_for([&](auto const& events) { return Events::reported_in(events, path("p/still.txt")); }));
    m_events.settle();

    watch::stop(m_state);
    watch::stop(m_state); // without a watcher: nothing to do
    m_events.clear();
    write_text(path("p/after-stop.txt"), "");
    m_events.settle();
    EXPECT_TRUE(m_events.all().empty());
}

TEST_F(WatcherTest, ANewStartReplacesTheEarlierWatcher) {
    std::filesystem::create_directories(path("first"));
    std::filesystem::create_directories(path("second"));
    ASSERT_TRUE(start(path("first")));
    ASSERT_TRUE(start(path("second")));
    write_text(path("first/a"), "");
    write_text(path("second/b"), "");
    ASSERT_TRUE(m_events.wait_for([&](auto const& events) { return Events::reported_in(events, path("second/b")); }));
    m_events.settle();
    EXPECT_FALSE(m_events.reported(path("first/a")));
}

TEST_F(WatcherTest, InotifyLimitsAreNamed) {
    // A user namespace of its own has its own inotify limits, so lowering them touches nothing else.
    if (run({"unshare", "-U", "-r", "true"}).code != 0) GTEST_SKIP() << "no user namespaces here";
    for (int i = 0; i < 20; ++i) std::filesystem::create_directories(path("tree/" + std::to_string(i)));
    struct Case {
        std::string name, setting, expected;
    };
    Case const cases[] = {
        {"watches", "max_inotify_watches", "error no se pudo observar " + path("tree") +
                                               ": se alcanzó el límite de watches de inotify del sistema (fs.inotify.max_user_watches)"},
        {"instances", "max_inotify_instances",
         "error no se pudo crear el watcher: se alcanzó el límite de instancias de inotify del sistema (fs.inotify.max_user_instances)"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string value = c.setting == "max_inotify_watches" ? "5" : "0";
        auto ran = run({"unshare", "-U", "-r", "sh", "-c", "echo " + value + " > /proc/sys/user/" + c.setting + " && exec \"$0\" \"$1\"",
                        PM_WATCH_PROBE, path("tree")});
        EXPECT_EQ(ran.out, c.expected + "\n") << ran.err;
    }
    auto ok = run({PM_WATCH_PROBE, path("tree")});
    EXPECT_EQ(ok.out, "ok\n") << ok.err;
}

} // namespace
