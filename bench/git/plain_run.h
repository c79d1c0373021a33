#pragma once

// What the git benchmarks measure beside the program: a child run by a bare posix_spawn with the
// runner's variables, its outputs to /dev/null, waited for with wait4 for its peak RSS. The rounds are
// side_by_side.h's.

#include "side_by_side.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace bench_git {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Ran {
    int status = -1;
    long max_rss_kib = 0;
    bool ok() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

inline Ran spawn_plain(std::string const& folder, std::vector<std::string> const& args,
                       std::string const& program = "/usr/bin/git") {
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) env_strings.emplace_back(*e);
    for (auto const* extra : {"GIT_TERMINAL_PROMPT=0", "GH_PROMPT_DISABLED=1", "GIT_OPTIONAL_LOCKS=0", "NO_COLOR=1"})
        env_strings.emplace_back(extra);
    std::vector<char*> envp, argv;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> arg_strings = {program};
    arg_strings.insert(arg_strings.end(), args.begin(), args.end());
    for (auto& s : arg_strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t pid = -1;
    Ran ran;
    if (posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
        rusage usage{};
        wait4(pid, &ran.status, 0, &usage);
        ran.max_rss_kib = usage.ru_maxrss;
    }
    posix_spawn_file_actions_destroy(&actions);
    return ran;
}

[[noreturn]] inline void failed(std::string const& side, std::string const& text) {
    std::printf("%s failed: %s\n", side.c_str(), text.c_str());
    std::exit(1);
}

inline void plain_or_fail(std::string const& folder, std::vector<std::string> const& args,
                          std::string const& program = "/usr/bin/git") {
    auto ran = spawn_plain(folder, args, program);
    if (!ran.ok()) failed(program + " " + args.back(), "wait status " + std::to_string(ran.status));
}

// A side that ends the benchmark itself when it fails, as bench::alternate measures it: its wall time.
inline bench::Measure timed(std::function<void()> side) {
    return [side = std::move(side)]() -> Result<double> {
        auto start = Clock::now();
        side();
        return ms_since(start);
    };
}

} // namespace bench_git
