// Children that die with the program are cloned by a spawner thread instead of posix_spawn: the same child
// set-up must come out of both paths (the program test in tests/core kills the program to see the
// parent-death signal itself).
#include "proc/proc.h"

#include "child_fds.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

std::uint64_t status_mask(pid_t pid, std::string const& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(field + ":")) return std::stoull(line.substr(field.size() + 1), nullptr, 16);
    return ~0ull;
}

constexpr std::uint64_t bit(int signal) { return 1ull << (signal - 1); }

class BothPaths : public ::testing::TestWithParam<bool> {};

TEST_P(BothPaths, ChildStartsAlone) {
    int leaked = open("/dev/null", O_RDONLY); // deliberately inheritable
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGUSR1, &ignore, &previous);
    auto child = proc::Process::spawn({.program = "sleep", .args = {"100"}, .die_with_parent = GetParam()});
    sigaction(SIGUSR1, &previous, nullptr);
    close(leaked);
    ASSERT_TRUE(child) << child.error();
    pid_t pid = (*child)->pid();
    EXPECT_EQ(proc_test::settled_descriptors(pid), (std::set<std::string>{"0", "1", "2"}));
    EXPECT_EQ(getsid(pid), pid);
    EXPECT_EQ(getpgid(pid), pid);
    EXPECT_EQ(status_mask(pid, "SigIgn") & ~(bit(32) | bit(33)), 0u);
    EXPECT_EQ(status_mask(pid, "SigBlk"), 0u);
    (*child)->kill();
    EXPECT_EQ((*child)->wait().signal, SIGKILL);
}

TEST_P(BothPaths, ArgumentsFolderEnvironmentAndInputArrive) {
    auto folder = std::filesystem::temp_directory_path();
    auto captured = proc::capture({.program = "sh",
                                   .args = {"-c", "pwd; printf '%s|' \"$PM_X\" \"$1\"; cat", "sh", "one two"},
                                   .cwd = folder.string(),
                                   .env = {{"PM_X", "ñ x"}},
                                   .pipe_stdin = true,
                                   .die_with_parent = GetParam()},
                                  std::string("input"), 10s);
    ASSERT_TRUE(captured) << captured.error();
    EXPECT_TRUE(captured->exit.success());
    EXPECT_EQ(captured->out, std::filesystem::canonical(folder).string() + "\nñ x|one two|input");
}

TEST_P(BothPaths, StartFailuresReadTheSame) {
    auto folder = std::filesystem::temp_directory_path() / ("pm-dwp-" + std::to_string(getpid()) + (GetParam() ? "a" : "b"));
    std::filesystem::create_directories(folder);
    auto plain = folder / "not-executable";
    std::ofstream(plain) << "#!/bin/sh\n";
    struct Case {
        std::string name;
        proc::SpawnOptions options;
        std::string error;
    };
    std::vector<Case> cases = {
        {"missing program", {.program = (folder / "none").string()}, (folder / "none").string() + ": No such file or directory"},
        {"no execute bit", {.program = plain.string()}, plain.string() + ": Permission denied"},
        {"a folder", {.program = folder.string()}, folder.string() + ": Permission denied"},
        {"missing working folder", {.program = "true", .cwd = (folder / "gone").string()},
         "true: " + (folder / "gone").string() + ": No such file or directory"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.options.die_with_parent = GetParam();
        auto child = proc::Process::spawn(c.options);
        ASSERT_FALSE(child);
        EXPECT_EQ(child.error(), c.error);
    }
    std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(Spawn, BothPaths, ::testing::Values(false, true),
                         [](auto const& info) { return info.param ? "DieWithParent" : "PosixSpawn"; });

} // namespace
