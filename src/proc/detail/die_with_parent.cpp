#include "proc/detail/die_with_parent.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace proc::detail {
namespace {

// The one long-lived thread that clones these children. It is never joined: it ends with the process,
// which is exactly when its children must die.
class Spawner {
public:
    static Spawner& instance() {
        static Spawner* spawner = new Spawner;
        return *spawner;
    }

    void run(std::function<void()> task) {
        std::mutex done_mutex;
        std::condition_variable done_changed;
        bool done = false;
        {
            std::lock_guard lock(m_mutex);
            m_tasks.push_back([&] {
                task();
                std::lock_guard done_lock(done_mutex);
                done = true;
                done_changed.notify_one();
            });
        }
        m_changed.notify_one();
        std::unique_lock lock(done_mutex);
        done_changed.wait(lock, [&] { return done; });
    }

private:
    Spawner() {
        std::thread([this] { loop(); }).detach();
    }

    void loop() {
        // Every signal stays blocked here, so no handler can run in a child that shares our memory
        // before it resets its mask.
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        while (true) {
            std::function<void()> task;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [this] { return !m_tasks.empty(); });
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
            }
            task();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_tasks;
};

struct CloneArguments {
    ChildSetup const* setup;
    pid_t parent;
    int error = 0; // written by the child before it ends; the memory is shared
};

// Runs in the child, on its own stack, in the parent's memory until exec: system calls only.
int child_main(void* raw) {
    auto* arguments = static_cast<CloneArguments*>(raw);
    auto const& setup = *arguments->setup;
    auto give_up = [&](int error) {
        arguments->error = error;
        _exit(127);
    };
    if (setsid() < 0) give_up(errno);
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) give_up(errno);
    // The spawner thread may have ended between clone and prctl (the process is going away).
    if (getppid() != arguments->parent) give_up(ECHILD);
    if (dup2(setup.stdin_fd, 0) < 0 || dup2(setup.stdout_fd, 1) < 0 || dup2(setup.stderr_fd, 2) < 0) give_up(errno);
    if (syscall(SYS_close_range, 3U, ~0U, 0U) != 0) {
        long limit = sysconf(_SC_OPEN_MAX);
        for (int fd = 3; fd < (limit > 0 ? limit : 65536); ++fd) close(fd);
    }
    if (setup.cwd && chdir(setup.cwd) != 0) give_up(errno);
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal == SIGKILL || signal == SIGSTOP) continue;
        sigaction(signal, &default_action, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(setup.path, setup.argv, setup.envp);
    give_up(errno);
    return 127;
}

} // namespace

int spawn_dying_with_parent(ChildSetup const& setup, pid_t& pid) {
    ChildSetup child = setup;
    int null_input = -1;
    if (child.stdin_fd < 0) {
        null_input = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null_input < 0) return errno;
        child.stdin_fd = null_input;
    }
    int result = 0;
    Spawner::instance().run([&] {
        constexpr std::size_t STACK_SIZE = 256 * 1024;
        void* stack = mmap(nullptr, STACK_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (stack == MAP_FAILED) {
            result = errno;
            return;
        }
        CloneArguments arguments{&child, getpid()};
        // CLONE_VFORK: this thread resumes only once the child has exec'd or ended, so `arguments` and
        // the stack are no longer in use when they go.
        pid_t cloned = clone(child_main, static_cast<char*>(stack) + STACK_SIZE, CLONE_VM | CLONE_VFORK | SIGCHLD, &arguments);
        int clone_error = errno;
        munmap(stack, STACK_SIZE);
        if (cloned < 0) {
            result = clone_error;
            return;
        }
        if (arguments.error != 0) {
            int status = 0;
            while (waitpid(cloned, &status, 0) < 0 && errno == EINTR) {
            }
            result = arguments.error;
            return;
        }
        pid = cloned;
    });
    if (null_input >= 0) close(null_input);
    return result;
}

} // namespace proc::detail
