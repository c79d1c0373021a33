#include "proc/proc.h"

#include "test_home.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Kind = proc::OutputEvent::Kind;

class Supervised : public proc_test::TempHome {};

proc::SpawnOptions shell(std::string script) { return {.program = "sh", .args = {"-c", std::move(script)}}; }

// Collects events and lets the test wait for the end.
struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<proc::OutputEvent> events;

    auto handler() {
        return [this](proc::OutputEvent const& event) {
            std::lock_guard lock(mutex);
            events.push_back(event);
            changed.notify_all();
        };
    }

    bool wait_terminated() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 60s, [&] { return !events.empty() && events.back().kind == Kind::terminated; });
    }

    std::vector<std::string> lines(Kind kind) {
        std::lock_guard lock(mutex);
        std::vector<std::string> result;
        for (auto const& e : events) {
            if (e.kind == kind) result.push_back(e.line);
        }
        return result;
    }
};

TEST_F(Supervised, SplitsLinesAndReportsTheEnd) {
    struct Case {
        char const* name;
        std::string script;
        std::vector<std::string> out;
        std::vector<std::string> err;
        int code;
    };
    Case const cases[] = {
        {"partial last line", "printf 'a\\nb'", {"a", "b"}, {}, 0},
        {"crlf", "printf 'a\\r\\nb\\r\\n'", {"a", "b"}, {}, 0},
        {"cr inside a line kept", "printf 'a\\rb\\n'", {"a\rb"}, {}, 0},
        {"empty lines", "printf '\\n\\nx\\n'", {"", "", "x"}, {}, 0},
        {"line split across writes", "printf 'ab'; sleep 0.1; printf 'cd\\ne'", {"abcd", "e"}, {}, 0},
        {"stderr", "printf 'e1\\ne2' >&2; echo o", {"o"}, {"e1", "e2"}, 0},
        {"long line", "head -c 300000 /dev/zero | tr '\\0' x; echo", {std::string(300000, 'x')}, {}, 0},
        {"no output and an exit code", "exit 5", {}, {}, 5},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        auto child = proc::Supervised::start(shell(c.script), recorder.handler());
        ASSERT_TRUE(child) << child.error();
        ASSERT_TRUE(recorder.wait_terminated());
        EXPECT_EQ(recorder.lines(Kind::stdout_line), c.out);
        EXPECT_EQ(recorder.lines(Kind::stderr_line), c.err);
        std::lock_guard lock(recorder.mutex);
        EXPECT_EQ(recorder.events.back().exit.code, c.code);
        EXPECT_EQ(std::count_if(recorder.events.begin(), recorder.events.end(),
                                [](auto const& e) { return e.kind == Kind::terminated; }),
                  1);
    }
}

TEST_F(Supervised, LinesOfOneStreamKeepTheirOrder) {
    Recorder recorder;
    auto child = proc::Supervised::start(shell("for i in $(seq 1 2000); do echo $i; done"), recorder.handler());
    ASSERT_TRUE(child) << child.error();
    ASSERT_TRUE(recorder.wait_terminated());
    std::vector<std::string> expected;
    for (int i = 1; i <= 2000; ++i) expected.push_back(std::to_string(i));
    EXPECT_EQ(recorder.lines(Kind::stdout_line), expected);
}

TEST_F(Supervised, KillEndsTheChild) {
    Recorder recorder;
    auto child = proc::Supervised::start({.program = "sleep", .args = {"100"}}, recorder.handler());
    ASSERT_TRUE(child) << child.error();
    EXPECT_GT((*child)->pid(), 0);
    (*child)->kill();
    ASSERT_TRUE(recorder.wait_terminated());
    std::lock_guard lock(recorder.mutex);
    EXPECT_EQ(recorder.events.back().exit.signal, SIGKILL);
}

TEST_F(Supervised, NoEventAfterTheDestructorReturns) {
    Recorder recorder;
    auto child = proc::Supervised::start(shell("echo ready; sleep 100"), recorder.handler());
    ASSERT_TRUE(child) << child.error();
    {
        std::unique_lock lock(recorder.mutex);
        ASSERT_TRUE(recorder.changed.wait_for(lock, 60s, [&] { return !recorder.events.empty(); }));
    }
    child->reset();
    std::lock_guard lock(recorder.mutex);
    ASSERT_EQ(recorder.events.size(), 1u);
    EXPECT_EQ(recorder.events[0].line, "ready");
}

TEST_F(Supervised, HandlerThatDestroysItsOwnerDoesNotHang) {
    std::mutex mutex;
    std::condition_variable changed;
    bool destroyed = false;
    std::unique_ptr<proc::Supervised> owner;
    std::mutex owner_mutex;
    std::unique_lock owner_lock(owner_mutex); // the handler waits until `owner` is set
    auto started = proc::Supervised::start(shell("echo ready; sleep 100"), [&](proc::OutputEvent const& event) {
        if (event.kind != Kind::stdout_line) return;
        std::unique_ptr<proc::Supervised> doomed;
        {
            std::lock_guard guard(owner_mutex);
            doomed = std::move(owner);
        }
        doomed.reset();
        std::lock_guard lock(mutex);
        destroyed = true;
        changed.notify_all();
    });
    ASSERT_TRUE(started) << started.error();
    owner = std::move(*started);
    owner_lock.unlock();
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, 60s, [&] { return destroyed; }));
}

} // namespace
