#pragma once

// The pseudo-terminal layer: a shell started on a new pty, the child set up with async-signal-safe
// calls only, and an exec failure reported back instead of a shell that ends at once.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace term::detail {

struct PtyStart {
    std::string program;
    std::vector<std::string> args; // without the program itself
    std::string cwd;
    std::vector<std::string> env;  // "NAME=value" entries, the whole environment
    std::uint16_t rows = 24;
    std::uint16_t cols = 80;
};

struct PtyChild {
    int master = -1; // non-blocking, close-on-exec
    pid_t pid = -1;
    int pidfd = -1;  // the kill handle: never signals a recycled pid
};

struct PtyError {
    enum class Stage { open, start } stage;
    int error = 0;
};

std::expected<PtyChild, PtyError> start_on_pty(PtyStart const& start);

// The error number, 0 on success.
int resize_pty(int master, std::uint16_t rows, std::uint16_t cols);

// Whether the process behind `pidfd` has ended (it may still wait to be reaped).
bool has_ended(int pidfd);
// Fails quietly once the process has ended.
void signal_process(int pidfd, int signal);
// Sends `signal` to every process of the session led by `leader` other than the leader itself (a shell's
// jobs, whatever group they moved to); answers how many were found. While any of them lives the kernel
// keeps the leader's pid out of reuse, so the session id names this terminal's session only.
int signal_session(pid_t leader, int signal);

} // namespace term::detail
