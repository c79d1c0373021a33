#include "proc/proc.h"

#include "base/log.h"
#include "base/text.h"
#include "proc/detail/io.h"
#include "proc/detail/die_with_parent.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace proc {
namespace {

using detail::close_fd;

// glibc's own default when PATH is unset.
constexpr char const* DEFAULT_PATH = "/bin:/usr/bin";

std::string lookup_path(SpawnOptions const& options) {
    for (auto it = options.env.rbegin(); it != options.env.rend(); ++it) {
        if (it->first == "PATH") return it->second;
    }
    char const* inherited = std::getenv("PATH");
    return inherited ? inherited : DEFAULT_PATH;
}

struct Found {
    std::string path;
    int error = 0; // when nothing was found
};

// Our own PATH search (not posix_spawnp) so the error names the program and PATH may come from `env`.
// Only absolute entries count: an empty or relative one would be resolved in the child's working folder.
Found search_path(std::string const& program, std::string_view path) {
    if (program.empty()) return {{}, ENOENT};
    if (program.find('/') != std::string::npos) return {program};
    int error = ENOENT;
    std::string_view rest = path;
    while (true) {
        auto colon = rest.find(':');
        std::string_view folder = rest.substr(0, colon);
        if (folder.starts_with('/')) {
            std::string candidate = std::string(folder) + (folder.ends_with('/') ? "" : "/") + program;
            struct stat info {};
            if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
                if (access(candidate.c_str(), X_OK) == 0) return {candidate};
                error = EACCES;
            }
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return {{}, error};
}

std::vector<std::string> build_environment(SpawnOptions const& options) {
    std::vector<std::string> entries;
    if (options.inherit_env) {
        for (char** entry = environ; entry && *entry; ++entry) entries.emplace_back(*entry);
    }
    for (auto const& [name, value] : options.env) {
        std::string const prefix = name + "=";
        bool replaced = false;
        for (auto it = entries.begin(); it != entries.end();) {
            if (!it->starts_with(prefix)) {
                ++it;
                continue;
            }
            if (replaced) {
                it = entries.erase(it);
                continue;
            }
            *it = prefix + value;
            replaced = true;
            ++it;
        }
        if (!replaced) entries.push_back(prefix + value);
    }
    return entries;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    result.reserve(strings.size() + 1);
    for (auto& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

// Both ends close on exec; ends are kept above 2 so a dup2 onto 0-2 always really copies
// (a dup2 of a descriptor onto itself would keep its close-on-exec flag).
struct Pipe {
    int read = -1;
    int write = -1;
    ~Pipe() {
        close_fd(read);
        close_fd(write);
    }
};

int lift_above_standard(int fd) {
    if (fd > 2) return fd;
    int lifted = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return lifted;
}

// Answers 0 or the error number.
int open_pipe(Pipe& pipe) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return errno;
    pipe.read = lift_above_standard(fds[0]);
    pipe.write = lift_above_standard(fds[1]);
    if (pipe.read < 0 || pipe.write < 0) return errno;
    return 0;
}

struct FileActions {
    posix_spawn_file_actions_t value;
    FileActions() { posix_spawn_file_actions_init(&value); }
    ~FileActions() { posix_spawn_file_actions_destroy(&value); }
};

// A new session and process group, every signal at its default and none blocked.
struct SessionAttributes {
    posix_spawnattr_t value;
    SessionAttributes() {
        posix_spawnattr_init(&value);
        sigset_t all, none;
        sigfillset(&all);
        sigemptyset(&none);
        posix_spawnattr_setflags(&value, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        posix_spawnattr_setsigdefault(&value, &all);
        posix_spawnattr_setsigmask(&value, &none);
    }
    ~SessionAttributes() { posix_spawnattr_destroy(&value); }
};

// Answers 0 or the error number.
int check_folder(std::string const& folder) {
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0) return errno;
    if (!S_ISDIR(info.st_mode)) return ENOTDIR;
    if (access(folder.c_str(), X_OK) != 0) return errno;
    return 0;
}

} // namespace

std::optional<std::string> find_program(std::string_view program) {
    char const* inherited = std::getenv("PATH");
    auto found = search_path(std::string(program), inherited ? inherited : DEFAULT_PATH);
    if (found.error != 0) return std::nullopt;
    // A name with a slash stands as it is: missing means not found; anything else is for the start to tell.
    struct stat info {};
    if (program.find('/') != std::string_view::npos && stat(found.path.c_str(), &info) != 0) return std::nullopt;
    return found.path;
}

void ignore_sigpipe() { signal(SIGPIPE, SIG_IGN); }

Result<std::unique_ptr<Process>> Process::spawn(SpawnOptions const& options) {
    auto started = start(options);
    if (!started) return fail(std::move(started.error().message));
    return std::move(*started);
}

std::expected<std::unique_ptr<Process>, StartError> Process::start(SpawnOptions const& options) {
    auto failure = [&](int error, std::string_view where = {}) {
        std::string message = options.program + ": ";
        if (!where.empty()) message += std::string(where) + ": ";
        return std::unexpected(StartError{error, message + base::system_text(error)});
    };
    auto found = search_path(options.program, lookup_path(options));
    if (found.error != 0) return failure(found.error);
    std::string const& path = found.path;
    if (options.cwd) {
        if (int error = check_folder(*options.cwd)) return failure(error, *options.cwd);
    }

    Pipe input, output, errors;
    for (Pipe* pipe : {options.pipe_stdin ? &input : nullptr, &output, &errors}) {
        if (!pipe) continue;
        if (int error = open_pipe(*pipe)) return failure(error);
    }

    FileActions actions;
    int rc = options.pipe_stdin ? posix_spawn_file_actions_adddup2(&actions.value, input.read, 0)
                                : posix_spawn_file_actions_addopen(&actions.value, 0, "/dev/null", O_RDONLY, 0);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions.value, output.write, 1);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions.value, errors.write, 2);
    // Descriptors other threads open without O_CLOEXEC must not reach the child either.
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions.value, 3);
    if (rc == 0 && options.cwd) rc = posix_spawn_file_actions_addchdir_np(&actions.value, options.cwd->c_str());
    if (rc != 0) return failure(rc);

    SessionAttributes attributes;

    std::vector<std::string> argument_strings;
    argument_strings.reserve(options.args.size() + 1);
    argument_strings.push_back(options.program);
    argument_strings.insert(argument_strings.end(), options.args.begin(), options.args.end());
    auto arguments = pointers(argument_strings);
    auto environment_strings = build_environment(options);
    auto environment = pointers(environment_strings);

    pid_t pid = -1;
    if (options.die_with_parent) {
        detail::ChildSetup setup{path.c_str(), arguments.data(), environment.data(),
                                 options.cwd ? options.cwd->c_str() : nullptr, input.read, output.write, errors.write};
        rc = detail::spawn_dying_with_parent(setup, pid);
    } else {
        rc = posix_spawn(&pid, path.c_str(), &actions.value, &attributes.value, arguments.data(), environment.data());
    }
    if (rc != 0) {
        if (options.cwd) {
            // The folder may have gone between the check and the child's chdir.
            if (int error = check_folder(*options.cwd)) return failure(error, *options.cwd);
        }
        return failure(rc);
    }

    std::unique_ptr<Process> process(new Process);
    process->m_pid = pid;
    std::swap(process->m_stdin, input.write);
    std::swap(process->m_stdout, output.read);
    std::swap(process->m_stderr, errors.read);
    logging::debug(logging::Target::PROC, "[spawn] {} started as {}", options.program, pid);
    return process;
}

std::expected<pid_t, StartError> start_detached(SpawnOptions const& options) {
    auto failure = [&](int error) {
        return std::unexpected(StartError{error, options.program + ": " + base::system_text(error)});
    };
    auto found = search_path(options.program, lookup_path(options));
    if (found.error != 0) return failure(found.error);
    if (options.cwd) {
        if (int error = check_folder(*options.cwd)) return failure(error);
    }
    FileActions actions;
    int rc = 0;
    for (int fd : {0, 1, 2}) {
        if (rc == 0) rc = posix_spawn_file_actions_addopen(&actions.value, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions.value, 3);
    if (rc == 0 && options.cwd) rc = posix_spawn_file_actions_addchdir_np(&actions.value, options.cwd->c_str());
    if (rc != 0) return failure(rc);
    SessionAttributes attributes;
    std::vector<std::string> argument_strings{options.program};
    argument_strings.insert(argument_strings.end(), options.args.begin(), options.args.end());
    auto arguments = pointers(argument_strings);
    auto environment_strings = build_environment(options);
    auto environment = pointers(environment_strings);
    pid_t pid = -1;
    rc = posix_spawn(&pid, found.path.c_str(), &actions.value, &attributes.value, arguments.data(), environment.data());
    if (rc != 0) return failure(rc);
    // The child is ours until it ends; a waiting thread keeps it from lingering as a zombie.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    logging::debug(logging::Target::PROC, "[spawn] {} started on its own as {}", options.program, pid);
    return pid;
}

Process::~Process() {
    bool reaped;
    {
        std::lock_guard lock(m_mutex);
        reaped = m_exit.has_value();
    }
    if (!reaped) {
        kill();
        wait();
    }
    close_fd(m_stdin);
    close_fd(m_stdout);
    close_fd(m_stderr);
}

void Process::close_stdin() { close_fd(m_stdin); }

void Process::kill() {
    std::lock_guard lock(m_mutex);
    if (m_exit) return;
    // The unreaped child holds its pid, so the group id cannot belong to anyone else.
    if (::kill(-m_pid, SIGKILL) != 0 && errno == ESRCH) ::kill(m_pid, SIGKILL);
}

void Process::store_exit_locked(int status) {
    Exit exit;
    if (WIFEXITED(status)) exit.code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) exit.signal = WTERMSIG(status);
    m_exit = exit;
}

Exit Process::wait() {
    {
        std::lock_guard lock(m_mutex);
        if (m_exit) return *m_exit;
    }
    // Wait without reaping, so a kill() from another thread meanwhile still reaches our child.
    siginfo_t info{};
    while (waitid(P_PID, m_pid, &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    std::lock_guard lock(m_mutex);
    if (m_exit) return *m_exit;
    int status = 0;
    pid_t got;
    while ((got = waitpid(m_pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (got == m_pid) {
        store_exit_locked(status);
    } else {
        // Someone else reaped it (SIGCHLD ignored): the status is lost.
        logging::warn(logging::Target::PROC, "[spawn] the exit of {} was lost: {}", m_pid, base::system_text(errno));
        m_exit = Exit{};
    }
    return *m_exit;
}

std::optional<Exit> Process::try_wait() {
    std::lock_guard lock(m_mutex);
    if (m_exit) return m_exit;
    int status = 0;
    pid_t got;
    while ((got = waitpid(m_pid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (got == 0) return std::nullopt;
    if (got == m_pid) {
        store_exit_locked(status);
    } else {
        logging::warn(logging::Target::PROC, "[spawn] the exit of {} was lost: {}", m_pid, base::system_text(errno));
        m_exit = Exit{};
    }
    return m_exit;
}

} // namespace proc
