#pragma once

// The one process runner: every child of the program (opencode, git, gh, tailscale, terminals aside)
// starts here, hidden: posix_spawn, its own process group, no inherited descriptors.

#include "base/result.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace proc {

struct SpawnOptions {
    std::string program;                  // a path, or a bare name looked up on PATH
    std::vector<std::string> args;        // without the program itself
    std::optional<std::string> cwd;       // set in the child
    // Added to (or replacing entries of) the inherited environment, in this order.
    std::vector<std::pair<std::string, std::string>> env;
    bool inherit_env = true;
    bool pipe_stdin = false;              // otherwise standard input is /dev/null
};

struct Exit {
    std::optional<int> code;   // absent when a signal ended the child
    std::optional<int> signal;
    bool success() const { return code && *code == 0; }
};

class Process {
public:
    // Starts the child in a new session and process group; fails with "<program>: <system text>"
    // ("<program>: <cwd>: <system text>" when the working folder is the cause).
    static Result<std::unique_ptr<Process>> spawn(SpawnOptions const& options);
    ~Process(); // kills the group if still running, and reaps it
    Process(Process const&) = delete;
    Process& operator=(Process const&) = delete;

    pid_t pid() const { return m_pid; }
    int stdin_fd() const { return m_stdin; }
    int stdout_fd() const { return m_stdout; }
    int stderr_fd() const { return m_stderr; }
    void close_stdin();

    // kill(), wait() and try_wait() may be called from different threads: the child is reaped
    // under a lock, so kill() never signals a recycled pid.

    // SIGKILL to the whole process group; nothing once the child is reaped.
    void kill();
    // waitpid on this pid only; blocks. The same answer on every later call.
    Exit wait();
    // Non-blocking reap; nullopt while the child runs.
    std::optional<Exit> try_wait();

private:
    Process() = default;
    void store_exit_locked(int status);
    std::mutex m_mutex;
    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    int m_stderr = -1;
    std::optional<Exit> m_exit;
};

struct Captured {
    Exit exit;
    std::string out;
    std::string err;
    bool timed_out = false; // the group was killed at the deadline
};

// Runs a child to its end: writes `input` (if any; stdin is /dev/null otherwise) and drains both
// outputs in one poll loop; it ends when both outputs are closed and the child has exited.
// At the deadline the whole group is killed, the child reaped and `timed_out` set. A child that
// stops reading its input early is not an error. Fails only when the child cannot start.
Result<Captured> capture(SpawnOptions options, std::optional<std::string> input, std::chrono::milliseconds timeout);

// A long-lived child whose output arrives line by line on a reader thread: lines split on "\n"
// with a trailing "\r" dropped, a last unterminated line delivered at end of output, in the order
// read; then one `terminated` event once both outputs are closed and the child is reaped.
// The callback runs on the reader thread, one event at a time, and must not destroy the
// Supervised object (if it does anyway, no later event is delivered). Once the destructor
// has begun, no further event is delivered; when it returns, no callback is running.
struct OutputEvent {
    enum class Kind { stdout_line, stderr_line, terminated } kind;
    std::string line;    // without the line end
    Exit exit;           // for terminated
};

class Supervised {
public:
    static Result<std::unique_ptr<Supervised>> start(SpawnOptions const& options, std::function<void(OutputEvent const&)> on_output);
    ~Supervised(); // kills the group and joins the reader thread
    pid_t pid() const;
    void kill();

    struct Impl;

private:
    explicit Supervised(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> m_impl;
};

// The growable blocking pool: a task never waits for a free thread (up to 512 threads; beyond,
// tasks queue); idle threads end after 10 s. An exception escaping a task is logged.
void run_blocking(std::function<void()> task);

} // namespace proc
