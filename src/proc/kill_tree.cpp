#include "proc/proc.h"

#include "proc/detail/io.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace proc {
namespace {

// A process as /proc names it; the start time tells a recycled pid from the one listed.
struct Member {
    pid_t pid = 0;
    unsigned long long start_time = 0;
};

struct StatLine {
    pid_t parent = 0;
    char state = '?';
    unsigned long long start_time = 0;
};

// Read with plain read(): a process that ends meanwhile makes it fail with ESRCH, which a stream would throw.
std::string read_stat_text(pid_t pid) {
    std::string text;
    int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[1024];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

// Fields after the command name, which may itself hold spaces and parentheses.
std::optional<StatLine> read_stat(pid_t pid) {
    std::string text = read_stat_text(pid);
    auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(close + 1));
    StatLine line;
    std::string skip;
    fields >> line.state >> line.parent;
    // Fields 5 to 21 lie between the parent (4) and the start time (22).
    for (int i = 5; i <= 21 && fields; ++i) fields >> skip;
    fields >> line.start_time;
    if (!fields) return std::nullopt;
    return line;
}

std::vector<Member> descendants(pid_t root) {
    std::multimap<pid_t, Member> children;
    if (DIR* dir = opendir("/proc")) {
        while (dirent* entry = readdir(dir)) {
            char* end = nullptr;
            long pid = std::strtol(entry->d_name, &end, 10);
            if (pid <= 0 || *end != '\0') continue;
            if (auto stat = read_stat(static_cast<pid_t>(pid))) {
                children.emplace(stat->parent, Member{static_cast<pid_t>(pid), stat->start_time});
            }
        }
        closedir(dir);
    }
    std::vector<Member> found;
    std::vector<pid_t> queue{root};
    while (!queue.empty()) {
        pid_t parent = queue.back();
        queue.pop_back();
        auto [first, last] = children.equal_range(parent);
        for (auto it = first; it != last; ++it) {
            found.push_back(it->second);
            queue.push_back(it->second.pid);
        }
    }
    return found;
}

bool alive(Member const& member) {
    auto stat = read_stat(member.pid);
    return stat && stat->start_time == member.start_time && stat->state != 'Z' && stat->state != 'X';
}

void signal_members(std::vector<Member> const& members, int signal) {
    for (auto const& member : members) {
        if (alive(member)) ::kill(member.pid, signal);
    }
}

} // namespace

void Process::kill_tree(std::chrono::milliseconds grace) {
    std::vector<Member> tree;
    {
        std::lock_guard lock(m_mutex);
        if (m_exit) return;
        tree = descendants(m_pid);
        detail::close_fd(m_stdin);
        ::kill(-m_pid, SIGTERM);
        ::kill(m_pid, SIGTERM);
        signal_members(tree, SIGTERM);
    }
    auto child_running = [&] {
        std::lock_guard lock(m_mutex);
        if (m_exit) return false;
        siginfo_t info{};
        // Not reaped here: the pid must stay ours until the survivors are killed.
        return waitid(P_PID, m_pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
    };
    auto deadline = std::chrono::steady_clock::now() + grace;
    while (std::chrono::steady_clock::now() < deadline) {
        bool running = child_running();
        for (auto const& member : tree) running = running || alive(member);
        if (!running) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill();
    signal_members(tree, SIGKILL);
    wait();
}

} // namespace proc
