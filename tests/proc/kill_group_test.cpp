// Every way of ending a child ends its whole group, grandchildren included.

#include "proc/proc.h"

#include "test_home.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

class KillGroup : public proc_test::TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        // Orphaned grandchildren come to this process, so their end can be waited for and inspected.
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    }
};

// The child prints its grandchild's pid, then "ready". The grandchild comes from a subshell the
// child has waited for by then, so it belongs to this process alone: no shell can reap it first.
proc::SpawnOptions with_grandchild(std::string rest) {
    return {.program = "sh", .args = {"-c", "(sleep 30 & echo $!); echo ready; " + rest}};
}

pid_t grandchild_of(std::string const& out) {
    EXPECT_NE(out.find("\nready\n"), std::string::npos) << out;
    return out.empty() ? -1 : std::stoi(out);
}

std::string read_two_lines(int fd) {
    std::string text;
    char c;
    int lines = 0;
    while (lines < 2 && read(fd, &c, 1) == 1) {
        text += c;
        if (c == '\n') ++lines;
    }
    return text;
}

// Returns the grandchild's pid once the way under test has ended the child.
using Ending = std::function<pid_t()>;

pid_t through_process(std::function<void(std::unique_ptr<proc::Process>&)> end) {
    auto child = proc::Process::spawn(with_grandchild("sleep 30"));
    EXPECT_TRUE(child) << child.error();
    if (!child) return -1;
    pid_t grandchild = grandchild_of(read_two_lines((*child)->stdout_fd()));
    end(*child);
    return grandchild;
}

pid_t through_supervised(bool destroy) {
    std::mutex mutex;
    std::condition_variable changed;
    std::string out;
    auto started = proc::Supervised::start(with_grandchild("sleep 30"), [&](proc::OutputEvent const& event) {
        std::lock_guard lock(mutex);
        if (event.kind == proc::OutputEvent::Kind::stdout_line) out += event.line + "\n";
        changed.notify_all();
    });
    EXPECT_TRUE(started) << started.error();
    if (!started) return -1;
    std::string seen;
    {
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, 60s, [&] { return out.ends_with("ready\n"); })) return -1;
        seen = out;
    }
    if (destroy) started->reset();
    else (*started)->kill();
    return grandchild_of(seen);
}

TEST_F(KillGroup, GrandchildIsKilled) {
    struct Case {
        char const* name;
        Ending end;
    };
    Case const cases[] = {
        {"capture deadline",
         [] {
             auto result = proc::capture(with_grandchild("sleep 30"), std::nullopt, 1s);
             EXPECT_TRUE(result && result->timed_out);
             return result ? grandchild_of(result->out) : -1;
         }},
        {"capture deadline after the child exited",
         [] {
             // The grandchild keeps the output open, so only the deadline ends the capture.
             auto result = proc::capture(with_grandchild("exit 0"), std::nullopt, 1s);
             EXPECT_TRUE(result && result->timed_out);
             EXPECT_TRUE(result && result->exit.code == 0);
             return result ? grandchild_of(result->out) : -1;
         }},
        {"process kill", [] { return through_process([](auto& child) { child->kill(); child->wait(); }); }},
        {"process destructor", [] { return through_process([](auto& child) { child.reset(); }); }},
        {"supervised kill", [] { return through_supervised(false); }},
        {"supervised destructor", [] { return through_supervised(true); }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        pid_t grandchild = c.end();
        ASSERT_GT(grandchild, 0);
        int status = 0;
        ASSERT_EQ(waitpid(grandchild, &status, 0), grandchild);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), SIGKILL);
    }
}

} // namespace
