#pragma once

// Small descriptor helpers shared by the runner's files.

#include <csignal>
#include <string>

namespace proc::detail {

void set_nonblocking(int fd);
void close_fd(int& fd);

// Keeps SIGPIPE blocked on this thread while it lives, so a write to a pipe whose reader is gone
// answers EPIPE instead of ending the program; a SIGPIPE raised meanwhile is consumed.
class SigpipeBlock {
public:
    SigpipeBlock();
    ~SigpipeBlock();
    SigpipeBlock(SigpipeBlock const&) = delete;
    SigpipeBlock& operator=(SigpipeBlock const&) = delete;

private:
    sigset_t m_previous;
    bool m_was_pending = false;
};

} // namespace proc::detail
