// The git and gh runner: the one way a git or gh child is run, and the wording of its failures.

#include "proc/proc.h"

#include "proc/detail/collect.h"
#include "proc/detail/io.h"
#include "base/text.h"

#include <fmt/core.h>

#include <cerrno>
#include <sys/stat.h>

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
};

// Starts the child by its absolute path and collects it. A failed write kills its group at once.
std::expected<Captured, Failure> launch(Launch what) {
    auto path = find_program(what.program);
    if (!path) return std::unexpected(Failure{Stage::not_found, {}});
    SpawnOptions options;
    options.program = std::move(*path);
    options.args = what.args;
    options.cwd = what.folder;
    options.env = std::move(what.env);
    options.pipe_stdin = what.input.has_value();
    auto child = Process::start(options);
    if (!child) return std::unexpected(Failure{Stage::start, base::system_text(child.error().error)});
    auto collected = detail::collect(**child, what.input, what.timeout, OnWriteError::kill,
                                     what.limit ? what.limit->bytes : NO_OUTPUT_LIMIT);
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

} // namespace

std::string exit_text(std::string const& program, Exit const& exit) {
    // The exit code is written the way an optional value prints: Some(128), or None after a signal.
    std::string code = exit.code ? fmt::format("Some({})", *exit.code) : std::string("None");
    return fmt::format("{} terminó con error (exit {})", program, code);
}

namespace {

// run() and probe() in one: nullopt is the child's "no" (`no_exit`), never logged.
Result<std::optional<std::string>> run_to_end(ProcRequest const& request, std::optional<int> no_exit) {
    std::string const& program = request.program;
    if (!is_folder(request.folder)) return fail("la carpeta no existe: " + request.folder);
    auto const start = Clock::now();
    Env env = {{"GIT_TERMINAL_PROMPT", "0"}, {"GH_PROMPT_DISABLED", "1"}, {"GIT_OPTIONAL_LOCKS", "0"}, {"NO_COLOR", "1"}};
    env.insert(env.end(), request.env.begin(), request.env.end());
    auto outcome = launch({program, request.folder, request.args, std::move(env), request.stdin_bytes, request.timeout,
                           request.output_limit});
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
        log_run(program, request.args, request.folder, false, start, timeout_output(text, outcome->err));
        return fail(text);
    }
    if (auto text = too_large(*outcome, request.output_limit)) return fail(std::move(*text));
    std::string out = base::lossy_utf8(outcome->out);
    // Stopped past the limit, the start that was read is the answer.
    if (outcome->exit.success() || outcome->over_limit) {
        if (!request.quiet) log_run(program, request.args, request.folder, true, start, out);
        return std::optional<std::string>(std::move(out));
    }
    if (no_exit && outcome->exit.code == no_exit) return std::optional<std::string>();
    std::string err(base::trim(base::lossy_utf8(outcome->err)));
    log_run(program, request.args, request.folder, false, start, err);
    if (!err.empty()) return fail(err);
    if (auto said = base::trim(out); !said.empty()) return fail(std::string(said));
    return fail(exit_text(program, outcome->exit));
}

} // namespace

Result<std::string> run(ProcRequest const& request) {
    auto ran = run_to_end(request, std::nullopt);
    if (!ran) return std::unexpected(std::move(ran.error()));
    return std::move(**ran);
}

Result<std::optional<std::string>> probe(ProcRequest const& request, int no_exit) {
    return run_to_end(request, no_exit);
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
        log_run(program, args, folder, false, start, timeout_output(text, outcome->err));
        return fail(text);
    }
    if (auto text = too_large(*outcome, limit)) return fail(std::move(*text));
    // Stopped past the limit, the start that was read is the answer.
    if (outcome->exit.success() || outcome->over_limit) return std::move(outcome->out);
    std::string err(base::trim(base::lossy_utf8(outcome->err)));
    log_run(program, args, folder, false, start, err);
    if (!err.empty()) return fail(err);
    return fail(exit_text(program, outcome->exit));
}

} // namespace proc
