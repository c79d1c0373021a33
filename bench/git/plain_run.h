#pragma once

// What the git benchmarks measure beside the program: a child run by a bare posix_spawn with the
// runner's variables, its outputs to /dev/null, waited for with wait4 for its peak RSS; and the rounds
// that alternate the two sides.

#include <algorithm>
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

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

inline constexpr int ROUNDS = 7;

struct Figures {
    double ours_ms, peer_ms, ratio;
};

// One warm-up of each side, then ROUNDS rounds of ours and the peer in turn; medians and the median ratio.
inline Figures alternate(std::function<void()> const& ours, std::function<void()> const& peer) {
    ours();
    peer();
    std::vector<double> ours_ms, peer_ms, ratios;
    for (int round = 0; round < ROUNDS; ++round) {
        auto start = Clock::now();
        ours();
        ours_ms.push_back(ms_since(start));
        start = Clock::now();
        peer();
        peer_ms.push_back(ms_since(start));
        ratios.push_back(ours_ms.back() / peer_ms.back());
    }
    return {median(ours_ms), median(peer_ms), median(ratios)};
}

} // namespace bench_git
