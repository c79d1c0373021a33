#pragma once

// Starting a child that gets SIGKILL when the program dies (PR_SET_PDEATHSIG). posix_spawn cannot run
// prctl in the child, and the signal follows the thread that forked, not the process: such children are
// cloned from one spawner thread that lives as long as the program, never from a pool thread that may end.

#include <sys/types.h>

namespace proc::detail {

struct ChildSetup {
    char const* path = nullptr;   // resolved program
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    char const* cwd = nullptr;    // null: stay
    int stdin_fd = -1;            // dup'ed onto 0; -1: /dev/null
    int stdout_fd = -1;           // onto 1
    int stderr_fd = -1;           // onto 2
};

// Clones the child on the spawner thread (the caller waits): new session and process group, the parent
// death signal set, descriptors 3 and up closed, signal dispositions and mask reset, then exec. Like
// posix_spawn, answers 0 and sets `pid`, or the error number of the step that failed.
int spawn_dying_with_parent(ChildSetup const& setup, pid_t& pid);

} // namespace proc::detail
