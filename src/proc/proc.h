#pragma once

// The one process runner: every child of the program (opencode, git, gh, tailscale, terminals aside)
// starts here, hidden: posix_spawn, its own process group, no inherited descriptors.

#include "base/result.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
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
    // SIGKILL when the program dies, even by a crash (a long-lived server must not be left running).
    bool die_with_parent = false;
};

// Why a child did not start: the system's error number and the text spawn() answers for it.
struct StartError {
    int error = 0;
    std::string message;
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
    // The same, keeping the error number for callers that word the failure themselves.
    static std::expected<std::unique_ptr<Process>, StartError> start(SpawnOptions const& options);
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
    // The child's whole tree, counting processes that left its group (a browser started with setsid):
    // the descendants are listed through /proc first (a child that exits sooner would orphan them),
    // then standard input is closed (a server's clean end), SIGTERM goes to the group and to each of
    // them, and after up to `grace` for them to end SIGKILL to the survivors; then the child is
    // reaped. Nothing once the child is reaped.
    void kill_tree(std::chrono::milliseconds grace);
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

// Starts a program that lives on its own (an application the user asked to open): a new session, standard
// input and outputs on /dev/null, never killed by us, reaped by a thread of its own when it ends. Only
// `program`, `args`, `cwd` and `env` of the options count. Answers its pid, or why it did not start.
std::expected<pid_t, StartError> start_detached(SpawnOptions const& options);

struct Captured {
    Exit exit;
    std::string out;        // what was read of standard output: past the limit, at most one read more
    std::string err;
    bool timed_out = false; // the group was killed at the deadline
    bool over_limit = false; // standard output went past the limit; the group was killed there
    int write_error = 0;    // the error number of a failed write of the input (EPIPE: the child closed it)
    bool stopped = false;   // the size line was refused; the group was killed there
    bool out_utf8 = false;  // standard output, when checked as it was read, is well-formed UTF-8
};

// No bound on how much of a child's standard output is read.
inline constexpr std::size_t NO_OUTPUT_LIMIT = static_cast<std::size_t>(-1);

// What a failed write of the input does: the rest of the input is dropped and the outputs are still
// read to their end, or the child's whole group is killed and reaped at once.
enum class OnWriteError { keep_reading, kill };

// Runs a child to its end: writes `input` (if any; stdin is /dev/null otherwise) and drains both
// outputs in one poll loop; it ends when both outputs are closed and the child has exited.
// At the deadline the whole group is killed, the child reaped and `timed_out` set. Once more than
// `output_limit` bytes of standard output have been read, reading stops, the whole group is killed,
// the child reaped and `over_limit` set. A child that stops reading its input early is not an error
// (`write_error` tells it). Fails only when the child cannot start, or when poll itself fails (the
// child is then killed and reaped).
Result<Captured> capture(SpawnOptions options, std::optional<std::string> input, std::chrono::milliseconds timeout,
                         OnWriteError on_write_error = OnWriteError::keep_reading,
                         std::size_t output_limit = NO_OUTPUT_LIMIT);

// The absolute path of `program` in the first absolute entry of the inherited PATH that holds it as an
// executable file; nullopt when none does. Empty and relative entries are skipped: they would name the
// child's working folder, where a repository may hold a file called "git". A name with a slash is
// answered as it is when something exists there.
std::optional<std::string> find_program(std::string_view program);

// SIGPIPE ignored for the whole program (set once at start-up), so a write to a closed pipe or socket
// answers EPIPE instead of ending it. Every child still starts with the default disposition.
void ignore_sigpipe();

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
    // Process::kill_tree for this child (its standard input closed on the way).
    void kill_tree(std::chrono::milliseconds grace);
    // All of `data` to the child's standard input (started with pipe_stdin); blocks while the pipe is
    // full. Fails with the system's text ("Broken pipe" once the child closed it, "Bad file
    // descriptor" after close_stdin or without a pipe).
    Status write_stdin(std::string_view data);
    // The end of input for the child; later writes fail.
    void close_stdin();

    struct Impl;

private:
    explicit Supervised(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> m_impl;
};

// The growable blocking pool: a task never waits for a free thread (up to 512 threads; beyond,
// tasks queue); idle threads end after 10 s. An exception escaping a task is logged.
void run_blocking(std::function<void()> task);

// --- the git and gh runner ---

inline constexpr std::chrono::milliseconds DEFAULT_RUN_TIMEOUT = std::chrono::minutes(10);

// A bound on what the caller takes of a child's standard output. Past `bytes` the runner stops
// reading and ends the child's group; the run then answers `too_large` as its error, or, without
// one, the output read so far (more than `bytes`; a character cut short at its end reads as U+FFFD)
// as if the child had ended well, for a caller that keeps only the start. A run that answers
// `too_large` is not logged.
struct OutputLimit {
    std::size_t bytes = 0;
    std::optional<std::string> too_large;
};

// One run of git or gh; the runner only reads it.
struct ProcRequest {
    std::string program;                            // looked up on PATH ("git" or "gh")
    std::string folder;                             // the child's working folder, as the interface gave it
    std::vector<std::string> args;                  // each passed as one argument
    std::optional<std::string> stdin_bytes;         // absent: standard input is /dev/null
    std::optional<std::string> not_found;           // the text when the program is missing
    bool quiet = false;                             // a run that exits with 0 is not logged
    std::chrono::milliseconds timeout = DEFAULT_RUN_TIMEOUT; // then the whole group is killed
    std::optional<OutputLimit> output_limit;        // absent: the whole output is read
    // For a standard output that opens with one line telling the size of what follows (`git cat-file
    // --batch`): given that line without its line feed, answers how many bytes follow, and the buffer is
    // made that large at once, so they are read straight into their place and never moved (more is still
    // read whole); or answers nothing, and the child's group is stopped there and the run answers an empty
    // text. The line is no part of the answer. An output that ends before a line feed is answered as it is,
    // the function never called.
    std::function<std::optional<std::size_t>(std::string_view line)> size_line;
    // Added after the runner's own variables (GIT_TERMINAL_PROMPT, GH_PROMPT_DISABLED, GIT_OPTIONAL_LOCKS,
    // NO_COLOR), each replacing an inherited one of the same name.
    std::vector<std::pair<std::string, std::string>> env;
};

// Runs the request to its end. Answers the whole standard output as UTF-8 (invalid bytes as U+FFFD,
// untrimmed) when git exits with 0. Otherwise one error text: "la carpeta no existe: {}", the
// not-found text ("{} no está instalado o no está en el PATH" by default), "no se pudo ejecutar {}: {}",
// "no se pudo escribir en {}: {}", "{} falló: {}", "{} no terminó en {} s y se canceló", or for a
// non-zero exit the trimmed standard error, else the trimmed standard output, else
// "{} terminó con error (exit Some(<code>))" ("exit None" when a signal ended it), or past the output
// limit as OutputLimit says. Only runs that reached an end are logged (a quiet run only when it
// failed); a time-out is logged too.
Result<std::string> run(ProcRequest const& request);

// What a question answers: its standard output after a "yes" (exit 0), or after its "no" what it said
// on its error output, trimmed.
struct Answer {
    bool yes = false;
    std::string text;
    bool operator==(Answer const&) const = default;
};

// A question whose "no" is one exit code of the child's own (1 for `git rev-parse --verify --quiet`,
// or for `gh auth status` signed out): that exit is an answer, not a failure, so it is not logged,
// whatever `quiet` says. Every other end is as run() has it: the output, or the error text, logged the
// same way.
Result<Answer> probe(ProcRequest const& request, int no_exit);

// A git or gh run whose standard output is taken as it comes, for a caller that wants the start of a long
// output before the child has written the rest (a history handed out page by page). The request's
// variables, not-found text and quietness count as for run(); its time-out and output limit do not (the
// caller decides how long it keeps the child). A child whose output is not read blocks on the full pipe.
// Dropping the reader ends the child's group and reaps it.
class Reader {
public:
    // Fails with run()'s texts for a missing folder or program, or a child that cannot start.
    static Result<std::unique_ptr<Reader>> start(ProcRequest const& request);
    ~Reader();
    Reader(Reader const&) = delete;
    Reader& operator=(Reader const&) = delete;
    // Appends the next piece of standard output to `into`, waiting for one; false at the end of output.
    // Fails with "{} falló: {}" when poll itself fails.
    Result<bool> read(std::string& into);
    // After the end of output: reaps the child and answers its outcome in run()'s words (a failure
    // logged; a success too unless quiet).
    Status finish();

private:
    Reader() = default;
    bool drain_err();
    std::unique_ptr<Process> m_child;
    std::string m_program;
    std::vector<std::string> m_args;
    std::string m_folder;
    bool m_quiet = false;
    std::chrono::steady_clock::time_point m_start;
    std::string m_err;
    bool m_out_open = true;
    bool m_err_open = true;
};

// The error text of a run that ended with `exit` and said nothing: "{} terminó con error (exit Some(<code>))".
std::string exit_text(std::string const& program, Exit const& exit);

// For binary output: no input, the variables but GH_PROMPT_DISABLED, and only failures logged.
// Answers the standard output's bytes as they are, or an error text as run() gives (a failure while
// collecting the output is reported as a start failure; the standard output is never the error).
// With `limit`, past its bytes the child is stopped as OutputLimit says.
Result<std::string> run_bytes(std::string const& program, std::string const& folder,
                              std::vector<std::string> const& args, std::optional<OutputLimit> const& limit = {},
                              std::chrono::milliseconds timeout = DEFAULT_RUN_TIMEOUT);

// The payload of "proc://log". Its JSON form (keys in this order) is in proc/describe.h.
struct ProcLogEntry {
    std::string tool;
    std::vector<std::string> args;
    std::string cwd;
    bool ok = false;
    std::uint64_t ms = 0;
    std::string output;
};

// Where finished runs are reported; the core turns each entry into the event "proc://log".
// Until a sink is set, entries are dropped, not queued. The sink may be called from any thread and
// must not block.
using LogSink = std::function<void(ProcLogEntry const&)>;
void set_log_sink(LogSink sink);
bool has_log_sink();

enum class Ran { ok, failed };
// Builds one entry (output trimmed, cut to 4000 bytes on a character boundary plus "\n…", `ms` the
// whole milliseconds since `start`) and hands it to the sink. Never fails towards its caller.
void log_run(std::string_view program, std::vector<std::string> const& args, std::string_view folder, Ran ran,
             std::chrono::steady_clock::time_point start, std::string_view output);

} // namespace proc
