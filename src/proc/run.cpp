// The git and gh runner: the one way a git or gh child is run, and the wording of its failures.

#include "proc/proc.h"

#include "proc/detail/collect.h"
#include "proc/detail/io.h"
#include "base/text.h"

#include <fmt/core.h>

#include <cerrno>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace proc {
namespace {

using Clock = std::chrono::steady_clock;
using Env = std::vector<std::pair<std::string, std::string>>;

bool is_folder(std::string const& folder) {
    struct stat info {};
    return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string not_installed(std::string const& program) { return program + " no está instalado o no está en el PATH"; }

std::string timeout_text(std::string const& program, std::chrono::milliseconds timeout) {
    auto ms = timeout.count();
    std::string seconds = ms % 1000 == 0 ? std::to_string(ms / 1000) : fmt::format("{}", static_cast<double>(ms) / 1000);
    return fmt::format("{} no terminó en {} s y se canceló", program, seconds);
}

enum class Stage { not_found, start, write, collect };

struct Failure {
    Stage stage;
    std::string cause; // the system's description
};

struct Launch {
    std::string const& program;
    std::string const& folder;
    std::vector<std::string> const& args;
    Env env;
    std::optional<std::string> const& input;
    std::chrono::milliseconds timeout;
    std::optional<OutputLimit> const& limit;
    std::function<std::optional<std::size_t>(std::string_view)> const* size_line = nullptr;
    bool text = false; // checked for UTF-8 as it is read
};

// Starts the child by its absolute path.
std::expected<std::unique_ptr<Process>, Failure> start_child(std::string const& program, std::string const& folder,
                                                             std::vector<std::string> const& args, Env env, bool pipe_stdin) {
    auto path = find_program(program);
    if (!path) return std::unexpected(Failure{Stage::not_found, {}});
    SpawnOptions options;
    options.program = std::move(*path);
    options.args = args;
    options.cwd = folder;
    options.env = std::move(env);
    options.pipe_stdin = pipe_stdin;
    auto child = Process::start(options);
    if (!child) return std::unexpected(Failure{Stage::start, base::system_text(child.error().error)});
    return std::move(*child);
}

// Starts the child and collects it. A failed write kills its group at once.
std::expected<Captured, Failure> launch(Launch what) {
    auto child = start_child(what.program, what.folder, what.args, std::move(what.env), what.input.has_value());
    if (!child) return std::unexpected(std::move(child.error()));
    auto collected = detail::collect(**child, what.input, what.timeout, OnWriteError::kill,
                                     {.limit = what.limit ? what.limit->bytes : NO_OUTPUT_LIMIT,
                                      .size_line = what.size_line,
                                      .check_utf8 = what.text});
    if (!collected) return std::unexpected(Failure{Stage::collect, collected.error()});
    if (collected->write_error != 0)
        return std::unexpected(Failure{Stage::write, base::system_text(collected->write_error)});
    return std::move(*collected);
}

// The time-out text, with what the child had said on its error output by then.
std::string timeout_output(std::string const& text, std::string const& err) {
    auto said = std::string(base::trim(base::lossy_utf8(err)));
    return said.empty() ? text : text + "\n" + said;
}

// The caller's text for a run stopped past its output limit, when it gave one.
std::optional<std::string> too_large(Captured const& outcome, std::optional<OutputLimit> const& limit) {
    if (!outcome.over_limit || !limit) return std::nullopt;
    return limit->too_large;
}

Env request_env(ProcRequest const& request) {
    Env env = {{"GIT_TERMINAL_PROMPT", "0"}, {"GH_PROMPT_DISABLED", "1"}, {"GIT_OPTIONAL_LOCKS", "0"}, {"NO_COLOR", "1"}};
    env.insert(env.end(), request.env.begin(), request.env.end());
    return env;
}

// The error text of a failed run from what it said on its error output, then on its standard output.
std::string failure_text(std::string const& program, Exit const& exit, std::string const& err, std::string_view out) {
    if (!err.empty()) return err;
    if (auto said = base::trim(out); !said.empty()) return std::string(said);
    return exit_text(program, exit);
}

} // namespace

std::string exit_text(std::string const& program, Exit const& exit) {
    // The exit code is written the way an optional value prints: Some(128), or None after a signal.
    std::string code = exit.code ? fmt::format("Some({})", *exit.code) : std::string("None");
    return fmt::format("{} terminó con error (exit {})", program, code);
}

namespace {

// run() and probe() in one: the child's "no" (`no_exit`) is never logged.
Result<Answer> run_to_end(ProcRequest const& request, std::optional<int> no_exit) {
    std::string const& program = request.program;
    if (!is_folder(request.folder)) return fail("la carpeta no existe: " + request.folder);
    auto const start = Clock::now();
    Env env = request_env(request);
    auto outcome = launch({program, request.folder, request.args, std::move(env), request.stdin_bytes, request.timeout,
                           request.output_limit, &request.size_line, true});
    if (!outcome) {
        auto const& cause = outcome.error().cause;
        switch (outcome.error().stage) {
        case Stage::not_found: return fail(request.not_found.value_or(not_installed(program)));
        case Stage::start: return fail(fmt::format("no se pudo ejecutar {}: {}", program, cause));
        case Stage::write: return fail(fmt::format("no se pudo escribir en {}: {}", program, cause));
        case Stage::collect: return fail(fmt::format("{} falló: {}", program, cause));
        }
    }
    if (outcome->timed_out) {
        auto text = timeout_text(program, request.timeout);
        log_run(program, request.args, request.folder, Ran::failed, start, timeout_output(text, outcome->err));
        return fail(text);
    }
    if (auto text = too_large(*outcome, request.output_limit)) return fail(std::move(*text));
    // Valid text, the common case, is kept as read rather than copied.
    std::string out = outcome->out_utf8 ? std::move(outcome->out) : base::lossy_utf8(outcome->out);
    // Stopped past the limit, the start that was read is the answer; stopped at its size line, nothing.
    if (outcome->exit.success() || outcome->over_limit || outcome->stopped) {
        if (!request.quiet) log_run(program, request.args, request.folder, Ran::ok, start, out);
        return Answer{true, std::move(out)};
    }
    std::string err(base::trim(base::lossy_utf8(outcome->err)));
    if (no_exit && outcome->exit.code == no_exit) return Answer{false, std::move(err)};
    log_run(program, request.args, request.folder, Ran::failed, start, err);
    return fail(failure_text(program, outcome->exit, err, out));
}

} // namespace

Result<std::string> run(ProcRequest const& request) {
    auto ran = run_to_end(request, std::nullopt);
    if (!ran) return std::unexpected(std::move(ran.error()));
    return std::move(ran->text);
}

Result<Answer> probe(ProcRequest const& request, int no_exit) { return run_to_end(request, no_exit); }

Result<std::unique_ptr<Reader>> Reader::start(ProcRequest const& request) {
    if (!is_folder(request.folder)) return fail("la carpeta no existe: " + request.folder);
    auto child = start_child(request.program, request.folder, request.args, request_env(request), false);
    if (!child && child.error().stage == Stage::not_found)
        return fail(request.not_found.value_or(not_installed(request.program)));
    if (!child) return fail(fmt::format("no se pudo ejecutar {}: {}", request.program, child.error().cause));
    std::unique_ptr<Reader> reader(new Reader());
    reader->m_child = std::move(*child);
    reader->m_program = request.program;
    reader->m_args = request.args;
    reader->m_folder = request.folder;
    reader->m_quiet = request.quiet;
    reader->m_start = Clock::now();
    detail::set_nonblocking(reader->m_child->stdout_fd());
    detail::set_nonblocking(reader->m_child->stderr_fd());
    return reader;
}

Reader::~Reader() = default;

// What the error output holds now; false once it is closed.
bool Reader::drain_err() {
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(m_child->stderr_fd(), buffer, sizeof buffer);
        if (n > 0) {
            m_err.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && errno == EAGAIN;
    }
}

Result<bool> Reader::read(std::string& into) {
    while (m_out_open) {
        pollfd fds[2] = {{m_child->stdout_fd(), POLLIN, 0}, {m_child->stderr_fd(), POLLIN, 0}};
        int ready = poll(fds, m_err_open ? 2 : 1, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return fail(fmt::format("{} falló: {}", m_program, base::system_text(errno)));
        }
        if (m_err_open && fds[1].revents) m_err_open = drain_err();
        if (!fds[0].revents) continue;
        char buffer[64 * 1024];
        ssize_t n = ::read(m_child->stdout_fd(), buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<std::size_t>(n));
            return true;
        }
        if (n == 0) m_out_open = false;
        else if (errno != EINTR && errno != EAGAIN) m_out_open = false;
    }
    return false;
}

Status Reader::finish() {
    while (m_err_open) {
        pollfd fd = {m_child->stderr_fd(), POLLIN, 0};
        if (poll(&fd, 1, -1) < 0 && errno != EINTR) break;
        m_err_open = drain_err();
    }
    auto exit = m_child->wait();
    if (exit.success()) {
        if (!m_quiet) log_run(m_program, m_args, m_folder, Ran::ok, m_start, "");
        return {};
    }
    std::string err(base::trim(base::lossy_utf8(m_err)));
    log_run(m_program, m_args, m_folder, Ran::failed, m_start, err);
    return fail(failure_text(m_program, exit, err, ""));
}

Result<std::string> run_bytes(std::string const& program, std::string const& folder, std::vector<std::string> const& args,
                              std::optional<OutputLimit> const& limit, std::chrono::milliseconds timeout) {
    if (!is_folder(folder)) return fail("la carpeta no existe: " + folder);
    auto const start = Clock::now();
    Env env = {{"GIT_TERMINAL_PROMPT", "0"}, {"GIT_OPTIONAL_LOCKS", "0"}, {"NO_COLOR", "1"}};
    std::optional<std::string> const no_input;
    auto outcome = launch({program, folder, args, std::move(env), no_input, timeout, limit});
    if (!outcome) {
        if (outcome.error().stage == Stage::not_found) return fail(not_installed(program));
        return fail(fmt::format("no se pudo ejecutar {}: {}", program, outcome.error().cause));
    }
    if (outcome->timed_out) {
        auto text = timeout_text(program, timeout);
        log_run(program, args, folder, Ran::failed, start, timeout_output(text, outcome->err));
        return fail(text);
    }
    if (auto text = too_large(*outcome, limit)) return fail(std::move(*text));
    // Stopped past the limit, the start that was read is the answer.
    if (outcome->exit.success() || outcome->over_limit) return std::move(outcome->out);
    std::string err(base::trim(base::lossy_utf8(outcome->err)));
    log_run(program, args, folder, Ran::failed, start, err);
    if (!err.empty()) return fail(err);
    return fail(exit_text(program, outcome->exit));
}

} // namespace proc
