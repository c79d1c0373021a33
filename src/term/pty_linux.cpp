// The pty is opened with posix_openpt and the child's login_tty steps are done by hand rather than
// through forkpty: both descriptors are close-on-exec from the start (a child another thread starts
// meanwhile must not keep the pty open) and IUTF8 is set before the shell can read a byte.

#include "term/pty.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace term::detail {
namespace {

void close_quietly(int fd) {
    if (fd >= 0) ::close(fd);
}

// Through syscall(): glibc 2.36's <sys/pidfd.h> lacks extern "C" for C++.
int open_pidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

struct Pty {
    int master = -1;
    int slave = -1;
};

std::expected<Pty, int> open_pty(std::uint16_t rows, std::uint16_t cols) {
    Pty pty;
    auto failed = [&]() {
        int error = errno;
        close_quietly(pty.master);
        close_quietly(pty.slave);
        return std::unexpected(error);
    };
    pty.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pty.master < 0) return failed();
    if (grantpt(pty.master) != 0 || unlockpt(pty.master) != 0) return failed();
    char name[128];
    if (int error = ptsname_r(pty.master, name, sizeof name); error != 0) {
        errno = error;
        return failed();
    }
    pty.slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pty.slave < 0) return failed();
    termios modes{};
    if (tcgetattr(pty.slave, &modes) != 0) return failed();
    modes.c_iflag |= IUTF8;
    if (tcsetattr(pty.slave, TCSANOW, &modes) != 0) return failed();
    winsize size{rows, cols, 0, 0};
    if (ioctl(pty.slave, TIOCSWINSZ, &size) != 0) return failed();
    int flags = fcntl(pty.master, F_GETFL);
    if (flags < 0 || fcntl(pty.master, F_SETFL, flags | O_NONBLOCK) != 0) return failed();
    return pty;
}

[[noreturn]] void report_and_exit(int report, int error) {
    while (::write(report, &error, sizeof error) < 0 && errno == EINTR) {
    }
    _exit(127);
}

// Runs in the forked child: async-signal-safe calls only.
[[noreturn]] void become_shell(Pty const& pty, int report, char const* program, char* const* argv, char* const* envp,
                               char const* cwd) {
    ::close(pty.master);
    if (setsid() < 0 || ioctl(pty.slave, TIOCSCTTY, 0) != 0) report_and_exit(report, errno);
    for (int fd = 0; fd <= 2; ++fd)
        if (dup2(pty.slave, fd) < 0) report_and_exit(report, errno);
    if (pty.slave > 2) ::close(pty.slave);
    // The program ignores SIGPIPE and its threads block signals; a shell must start with neither.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) sigaction(signal_number, &default_action, nullptr);
    sigset_t empty;
    sigemptyset(&empty);
    sigprocmask(SIG_SETMASK, &empty, nullptr);
    if (chdir(cwd) != 0) report_and_exit(report, errno);
    // Every inherited descriptor above 2 goes at exec; the report pipe stays open until then.
    if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        if (report > 3) close_range(3, static_cast<unsigned>(report) - 1, 0);
        close_range(static_cast<unsigned>(report) + 1, ~0U, 0);
    }
    execve(program, argv, envp);
    report_and_exit(report, errno);
}

std::vector<char*> pointers(std::vector<std::string> const& texts, std::string const* first = nullptr) {
    std::vector<char*> out;
    if (first) out.push_back(const_cast<char*>(first->c_str()));
    for (auto const& text : texts) out.push_back(const_cast<char*>(text.c_str()));
    out.push_back(nullptr);
    return out;
}

} // namespace

std::expected<PtyChild, PtyError> start_on_pty(PtyStart const& start) {
    // Everything the child needs is built before fork: it may not allocate.
    auto argv = pointers(start.args, &start.program);
    auto envp = pointers(start.env);

    auto pty = open_pty(start.rows, start.cols);
    if (!pty) return std::unexpected(PtyError{PtyError::Stage::open, pty.error()});
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        int error = errno;
        ::close(pty->master);
        ::close(pty->slave);
        return std::unexpected(PtyError{PtyError::Stage::start, error});
    }
    // The child moves the pty onto 0-2; a report pipe there would be overwritten.
    if (report[1] <= 2) {
        int moved = fcntl(report[1], F_DUPFD_CLOEXEC, 3);
        if (moved >= 0) {
            ::close(report[1]);
            report[1] = moved;
        }
    }

    pid_t pid = fork();
    if (pid == 0) become_shell(*pty, report[1], start.program.c_str(), argv.data(), envp.data(), start.cwd.c_str());
    int fork_error = errno;
    ::close(report[1]);
    ::close(pty->slave);
    auto give_up = [&](int error) {
        ::close(report[0]);
        ::close(pty->master);
        return std::unexpected(PtyError{PtyError::Stage::start, error});
    };
    if (pid < 0) return give_up(fork_error);

    int child_error = 0;
    ssize_t got;
    do got = ::read(report[0], &child_error, sizeof child_error);
    while (got < 0 && errno == EINTR);
    if (got > 0) {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return give_up(child_error);
    }
    int pidfd = open_pidfd(pid);
    if (pidfd < 0) {
        int error = errno;
        ::kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return give_up(error);
    }
    ::close(report[0]);
    return PtyChild{pty->master, pid, pidfd};
}

int resize_pty(int master, std::uint16_t rows, std::uint16_t cols) {
    winsize size{rows, cols, 0, 0};
    return ioctl(master, TIOCSWINSZ, &size) == 0 ? 0 : errno;
}

bool has_ended(int pidfd) {
    pollfd probe{pidfd, POLLIN, 0};
    return poll(&probe, 1, 0) > 0;
}

void signal_process(int pidfd, int signal) { syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0); }

namespace {

// The session id in /proc/<pid>/stat, or -1 (also for a zombie, which has ended); the fields after the
// command's closing ')' are state, ppid, pgrp, session.
pid_t session_of(char const* pid) {
    std::string path = std::string("/proc/") + pid + "/stat";
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char buffer[512];
    ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (got <= 0) return -1;
    buffer[got] = '\0';
    char const* rest = std::strrchr(buffer, ')');
    if (!rest) return -1;
    char state = 0;
    long parent = 0, group = 0, session = 0;
    if (std::sscanf(rest + 1, " %c %ld %ld %ld", &state, &parent, &group, &session) != 4 || state == 'Z') return -1;
    return static_cast<pid_t>(session);
}

} // namespace

int signal_session(pid_t leader, int signal) {
    DIR* folder = ::opendir("/proc");
    if (!folder) return 0;
    int found = 0;
    while (dirent* entry = ::readdir(folder)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        if (!end || *end != '\0' || pid <= 0 || pid == leader) continue;
        if (session_of(entry->d_name) != leader) continue;
        ++found;
        ::kill(static_cast<pid_t>(pid), signal);
    }
    ::closedir(folder);
    return found;
}

} // namespace term::detail
