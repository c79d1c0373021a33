#include "proc/proc.h"

#include "child_fds.h"
#include "test_home.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using proc_test::TempHome;

class Spawn : public TempHome {};

proc::SpawnOptions shell(std::string script) { return {.program = "sh", .args = {"-c", std::move(script)}}; }

// A signal mask line of /proc/<pid>/status; bit n-1 stands for signal n.
std::uint64_t status_mask(pid_t pid, std::string const& name) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(name + ":")) {
            return std::stoull(line.substr(name.size() + 1), nullptr, 16);
        }
    }
    ADD_FAILURE() << "no " << name << " for " << pid;
    return ~0ull;
}

std::uint64_t bit(int signal) { return 1ull << (signal - 1); }

TEST_F(Spawn, ReportsExitCodesAndSignals) {
    struct Case {
        char const* name;
        proc::SpawnOptions options;
        std::optional<int> code;
        std::optional<int> signal;
    };
    Case const cases[] = {
        {"true", {.program = "true"}, 0, {}},
        {"false", {.program = "false"}, 1, {}},
        {"exit code", shell("exit 7"), 7, {}},
        {"terminated", shell("kill -TERM $$"), {}, SIGTERM},
        {"killed", shell("kill -KILL $$"), {}, SIGKILL},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto child = proc::Process::spawn(c.options);
        ASSERT_TRUE(child) << child.error();
        auto exit = (*child)->wait();
        EXPECT_EQ(exit.code, c.code);
        EXPECT_EQ(exit.signal, c.signal);
        EXPECT_EQ(exit.success(), c.code == 0);
        // Later calls answer the same without touching a reaped pid.
        auto again = (*child)->try_wait();
        ASSERT_TRUE(again);
        EXPECT_EQ(again->code, c.code);
        EXPECT_EQ(again->signal, c.signal);
    }
}

TEST_F(Spawn, KillFromAnotherThreadEndsAWait) {
    auto child = proc::Process::spawn({.program = "sleep", .args = {"100"}});
    ASSERT_TRUE(child) << child.error();
    EXPECT_FALSE((*child)->try_wait());
    std::optional<proc::Exit> waited;
    std::thread waiter([&] { waited = (*child)->wait(); });
    (*child)->kill();
    waiter.join();
    ASSERT_TRUE(waited);
    EXPECT_EQ(waited->signal, SIGKILL);
    (*child)->kill(); // reaped: nothing is signalled
    EXPECT_EQ((*child)->wait().signal, SIGKILL);
}

TEST_F(Spawn, FailuresNameTheProgramAndTheCause) {
    auto not_executable = root() / "plain";
    std::ofstream(not_executable) << "#!/bin/sh\n";
    std::filesystem::permissions(not_executable, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    auto a_file = root() / "file";
    std::ofstream(a_file) << "x";

    struct Case {
        char const* name;
        proc::SpawnOptions options;
        std::string error;
    };
    Case const cases[] = {
        {"bare name not on PATH", {.program = "nope-xyz"}, "nope-xyz: No such file or directory"},
        {"missing path", {.program = "/nonexistent/nope"}, "/nonexistent/nope: No such file or directory"},
        {"empty name", {.program = ""}, ": No such file or directory"},
        {"path not executable", {.program = not_executable.string()}, not_executable.string() + ": Permission denied"},
        {"bare name not executable",
         {.program = "plain", .env = {{"PATH", root().string()}}},
         "plain: Permission denied"},
        {"missing working folder", {.program = "true", .cwd = "/nonexistent/folder"},
         "true: /nonexistent/folder: No such file or directory"},
        {"working folder is a file", {.program = "true", .cwd = a_file.string()},
         "true: " + a_file.string() + ": Not a directory"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto spawned = proc::Process::spawn(c.options);
        ASSERT_FALSE(spawned);
        EXPECT_EQ(spawned.error(), c.error);
        auto captured = proc::capture(c.options, std::nullopt, 10s);
        ASSERT_FALSE(captured);
        EXPECT_EQ(captured.error(), c.error);
        auto supervised = proc::Supervised::start(c.options, [](proc::OutputEvent const&) {});
        ASSERT_FALSE(supervised);
        EXPECT_EQ(supervised.error(), c.error);
    }
}

TEST_F(Spawn, BareNameIsLookedUpOnThePathGivenInEnv) {
    auto tool = root() / "pm-hello";
    std::ofstream(tool) << "#!/bin/sh\necho hello\n";
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    std::string path = "/nonexistent:" + root().string() + ":/usr/bin:/bin";
    auto result = proc::capture({.program = "pm-hello", .env = {{"PATH", path}}}, std::nullopt, 10s);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->out, "hello\n");
}

TEST_F(Spawn, RunsInTheGivenWorkingFolder) {
    auto folder = root() / "work folder";
    std::filesystem::create_directories(folder);
    auto result = proc::capture({.program = "pwd", .cwd = folder.string()}, std::nullopt, 10s);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->out, std::filesystem::canonical(folder).string() + "\n");
}

TEST_F(Spawn, EnvironmentEntriesAreAddedOrReplaced) {
    setenv("PM_PROC_TEST_OLD", "old", 1);
    struct Case {
        char const* name;
        std::vector<std::pair<std::string, std::string>> env;
        bool inherit;
        std::string variable;
        std::vector<std::string> expected; // every line of `env` naming the variable
    };
    Case const cases[] = {
        {"added", {{"PM_PROC_TEST_NEW", "1"}}, true, "PM_PROC_TEST_NEW", {"PM_PROC_TEST_NEW=1"}},
        {"inherited", {}, true, "PM_PROC_TEST_OLD", {"PM_PROC_TEST_OLD=old"}},
        {"replaced", {{"PM_PROC_TEST_OLD", "new"}}, true, "PM_PROC_TEST_OLD", {"PM_PROC_TEST_OLD=new"}},
        {"last of the same name wins", {{"PM_PROC_TEST_NEW", "1"}, {"PM_PROC_TEST_NEW", "2"}}, true,
         "PM_PROC_TEST_NEW", {"PM_PROC_TEST_NEW=2"}},
        {"value with equals sign", {{"PM_PROC_TEST_NEW", "a=b"}}, true, "PM_PROC_TEST_NEW", {"PM_PROC_TEST_NEW=a=b"}},
        {"not inherited", {{"PM_PROC_TEST_NEW", "1"}}, false, "", {"PM_PROC_TEST_NEW=1"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = proc::capture({.program = "env", .env = c.env, .inherit_env = c.inherit}, std::nullopt, 10s);
        ASSERT_TRUE(result) << result.error();
        std::vector<std::string> lines;
        std::istringstream out(result->out);
        for (std::string line; std::getline(out, line);) {
            if (line.starts_with(c.variable + "=") || c.variable.empty()) lines.push_back(line);
        }
        EXPECT_EQ(lines, c.expected);
    }
    unsetenv("PM_PROC_TEST_OLD");
}

TEST_F(Spawn, StandardInputIsDevNullUnlessPiped) {
    struct Case {
        char const* name;
        std::optional<std::string> input;
        std::string prefix;
    };
    Case const cases[] = {
        {"default", std::nullopt, "/dev/null\n"},
        {"piped", std::string("x"), "pipe:["},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = proc::capture(shell("readlink /proc/self/fd/0"), c.input, 10s);
        ASSERT_TRUE(result) << result.error();
        EXPECT_TRUE(result->out.starts_with(c.prefix)) << result->out;
    }
}

TEST_F(Spawn, ChildGetsOnlyTheStandardDescriptors) {
    int leaked = open("/dev/null", O_RDONLY); // deliberately without O_CLOEXEC
    ASSERT_GE(leaked, 0);
    for (bool pipe_stdin : {false, true}) {
        SCOPED_TRACE(pipe_stdin ? "stdin piped" : "stdin from /dev/null");
        auto child = proc::Process::spawn({.program = "sleep", .args = {"100"}, .pipe_stdin = pipe_stdin});
        ASSERT_TRUE(child) << child.error();
        EXPECT_EQ(proc_test::settled_descriptors((*child)->pid()), (std::set<std::string>{"0", "1", "2"}));
    }
    close(leaked);
}

TEST_F(Spawn, ChildHasItsOwnSessionAndCleanSignalState) {
    struct sigaction ignore {}, previous_action {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGUSR1, &ignore, &previous_action);
    sigset_t blocked, previous_mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous_mask);

    auto child = proc::Process::spawn({.program = "sleep", .args = {"100"}});

    pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
    sigaction(SIGUSR1, &previous_action, nullptr);
    ASSERT_TRUE(child) << child.error();
    pid_t pid = (*child)->pid();
    EXPECT_EQ(getsid(pid), pid);
    EXPECT_EQ(getpgid(pid), pid);
    EXPECT_NE(getsid(pid), getsid(0));
    // glibc's posix_spawn leaves its two internal signals (32, 33) ignored; glibc programs reclaim them.
    EXPECT_EQ(status_mask(pid, "SigIgn") & ~(bit(32) | bit(33)), 0u);
    EXPECT_EQ(status_mask(pid, "SigBlk"), 0u);
}

} // namespace
