// kill_tree ends descendants that left the child's group, gives SIGTERM its chance, and still ends
// what ignores it.

#include "proc/proc.h"

#include "test_home.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sstream>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

class KillTree : public proc_test::TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        // Orphans come to this process, so that their ends can be seen.
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    }
};

using proc_test::process_alive;

// The child prints the pids of a grandchild in a session of its own and of one that ignores SIGTERM.
std::vector<pid_t> start_tree(std::unique_ptr<proc::Process>& child, std::string const& script) {
    auto spawned = proc::Process::spawn({.program = "sh", .args = {"-c", script}, .pipe_stdin = true});
    EXPECT_TRUE(spawned) << spawned.error();
    if (!spawned) return {};
    child = std::move(*spawned);
    std::string text;
    char c;
    while (read(child->stdout_fd(), &c, 1) == 1 && c != '.') text += c;
    std::istringstream in(text);
    std::vector<pid_t> pids;
    for (pid_t pid; in >> pid;) pids.push_back(pid);
    return pids;
}

TEST_F(KillTree, EndsDescendantsOutsideTheGroup) {
    std::unique_ptr<proc::Process> child;
    auto pids = start_tree(child, "setsid sleep 600 & echo $!; echo .; sleep 600");
    ASSERT_EQ(pids.size(), 1u);
    ASSERT_TRUE(process_alive(pids[0]));
    auto began = std::chrono::steady_clock::now();
    child->kill_tree(5s);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 4s) << "SIGTERM was enough; no need to wait out the grace";
    EXPECT_EQ(child->wait().signal, SIGTERM);
    EXPECT_FALSE(process_alive(pids[0]));
    EXPECT_FALSE(process_alive(child->pid()));
}

TEST_F(KillTree, KillsWhatIgnoresTerminationAfterTheGrace) {
    std::unique_ptr<proc::Process> child;
    auto pids = start_tree(child, "sh -c 'trap \"\" TERM; exec setsid sleep 600' & echo $!; echo .; "
                                  "trap '' TERM; sleep 600");
    ASSERT_EQ(pids.size(), 1u);
    std::this_thread::sleep_for(100ms); // the grandchild's trap and setsid are in place
    auto began = std::chrono::steady_clock::now();
    child->kill_tree(300ms);
    EXPECT_GE(std::chrono::steady_clock::now() - began, 300ms);
    EXPECT_EQ(child->wait().signal, SIGKILL);
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(process_alive(pids[0]));
}

// Its tree is listed before its input closes: a child that exits at the end of its input would
// otherwise leave its descendants to init before they are found.
TEST_F(KillTree, AChildThatEndsWithItsInputLeavesNoOrphan) {
    std::unique_ptr<proc::Process> child;
    auto pids = start_tree(child, "setsid sleep 600 & echo $!; echo .; read line; exit 0");
    ASSERT_EQ(pids.size(), 1u);
    child->kill_tree(2s);
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(process_alive(pids[0]));
}

TEST_F(KillTree, NothingOnceReaped) {
    auto child = proc::Process::spawn({.program = "true"});
    ASSERT_TRUE(child) << child.error();
    EXPECT_TRUE((*child)->wait().success());
    (*child)->kill_tree(1s);
    EXPECT_TRUE((*child)->wait().success());
}

TEST_F(KillTree, SupervisedStandardInput) {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
    bool ended = false;
    auto child = proc::Supervised::start({.program = "cat", .pipe_stdin = true}, [&](proc::OutputEvent const& event) {
        std::lock_guard lock(mutex);
        if (event.kind == proc::OutputEvent::Kind::stdout_line) lines.push_back(event.line);
        if (event.kind == proc::OutputEvent::Kind::terminated) ended = true;
        changed.notify_all();
    });
    ASSERT_TRUE(child) << child.error();
    std::string big(200000, 'x'); // more than a pipe holds: the write waits for cat
    ASSERT_TRUE((*child)->write_stdin("uno\n" + big + "\n"));
    (*child)->close_stdin();
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return ended; }));
        EXPECT_EQ(lines, (std::vector<std::string>{"uno", big}));
    }
    EXPECT_EQ((*child)->write_stdin("tarde\n").error(), "Bad file descriptor");

    auto closed = proc::Supervised::start({.program = "sh", .args = {"-c", "exec 0<&-; echo listo; sleep 30"},
                                           .pipe_stdin = true},
                                          [](proc::OutputEvent const&) {});
    ASSERT_TRUE(closed) << closed.error();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ((*closed)->write_stdin("x\n").error(), "Broken pipe");
}

} // namespace
