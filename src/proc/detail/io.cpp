#include "proc/detail/io.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace proc::detail {


void set_nonblocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void close_fd(int& fd) {
    if (fd < 0) return;
    ::close(fd); // not retried on EINTR: on Linux the descriptor is gone either way
    fd = -1;
}

namespace {

sigset_t sigpipe_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}

} // namespace

SigpipeBlock::SigpipeBlock() {
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    m_was_pending = sigismember(&pending, SIGPIPE) == 1;
    sigset_t set = sigpipe_set();
    pthread_sigmask(SIG_BLOCK, &set, &m_previous);
}

SigpipeBlock::~SigpipeBlock() {
    if (!m_was_pending) {
        // Only a SIGPIPE our own writes raised is swallowed; one that was already pending stays.
        sigset_t set = sigpipe_set();
        timespec zero{};
        while (sigtimedwait(&set, nullptr, &zero) == SIGPIPE) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
}

} // namespace proc::detail
