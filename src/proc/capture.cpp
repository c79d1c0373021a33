#include "proc/proc.h"

#include "base/room.h"
#include "base/text.h"
#include "proc/detail/collect.h"
#include "proc/detail/io.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace proc {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t CHUNK = 64 * 1024;
constexpr std::size_t BIG_OUTPUT = 1024 * 1024;
// Without a pidfd, a child that closed its outputs but still runs is checked this often.
constexpr int EXIT_CHECK_MS = 10;
// How long a child that closed its input may take to end by itself before the failed write kills it: a
// program that refuses its input early (git on a bad patch) then answers in its own words.
constexpr std::chrono::milliseconds CLOSED_INPUT_GRACE{500};

Clock::time_point deadline_after(std::chrono::milliseconds timeout) {
    auto now = Clock::now();
    auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
    return timeout >= room ? Clock::time_point::max() : now + timeout;
}

int poll_timeout(Clock::time_point deadline) {
    if (deadline == Clock::time_point::max()) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

// Through syscall(): glibc 2.36's <sys/pidfd.h> lacks extern "C" for C++.
int open_pidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

bool has_exited(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

using base::make_room;

using base::Prefault;

// Twice the room.
void grow(std::string& into) { make_room(into, std::max(into.capacity() * 2, into.size() + CHUNK)); }

// One output as it is read: its bytes, and what is known of them so far.
struct Stream {
    std::string text;
    std::size_t limit = NO_OUTPUT_LIMIT;
    std::function<std::optional<std::size_t>(std::string_view)> const* size_line = nullptr; // until it came
    bool stopped = false; // the size line was refused
    bool check_utf8 = false;
    std::size_t checked = 0; // the bytes before it are well-formed UTF-8
    bool utf8 = true;
    Prefault prefault;

    // A larger pipe takes the child and us through far fewer turns of writing, waking and reading (the
    // kernel may refuse; the default then stays). Not with the limit nearer than the pipe holds: the
    // child, stopped there, would have written that much more for nothing.
    bool wants_big_pipe(std::size_t bytes) const { return bytes >= BIG_OUTPUT && text.size() + BIG_OUTPUT <= limit; }

    // What the last read added. The first line may tell the size of the rest: the rest then moves to a
    // buffer of that size, and the line is dropped.
    void took(int fd, std::size_t had) {
        if (size_line) {
            auto const end = std::string_view(text).find('\n');
            if (end == std::string_view::npos) return;
            auto const size = (*size_line)(std::string_view(text).substr(0, end));
            size_line = nullptr;
            if (!size) {
                stopped = true;
                text.clear();
                return;
            }
            std::string body;
            // A chunk more, so that the read which finds the end still has room and nothing is moved for it.
            make_room(body, std::min(*size, limit) + CHUNK);
            body.append(std::string_view(text).substr(end + 1));
            text.swap(body);
            had = 0;
            // Faulted in ahead of the reads: nor the reads nor the child, waiting on a full pipe, are held up
            // while the kernel clears the fresh pages.
            prefault.start(text);
            if (wants_big_pipe(*size)) fcntl(fd, F_SETPIPE_SZ, static_cast<int>(BIG_OUTPUT));
        }
        if (had < BIG_OUTPUT && text.size() >= BIG_OUTPUT && wants_big_pipe(text.size()))
            fcntl(fd, F_SETPIPE_SZ, static_cast<int>(BIG_OUTPUT));
        // Checked while the piece is still in the cache, rather than in one more pass over a large output
        // once it is all in; a character cut across two pieces waits for the next one.
        if (check_utf8 && utf8) {
            auto const open = std::string_view(text).substr(checked);
            auto const whole = base::without_unfinished_tail(open);
            utf8 = base::is_utf8(open.substr(0, whole));
            checked += whole;
        }
    }

    // At the end of the output (or where reading stopped): what is left unchecked is a character cut short.
    void finish() {
        prefault.stop();
        if (check_utf8 && utf8 && checked < text.size()) utf8 = base::is_utf8(std::string_view(text).substr(checked));
    }
};

// Reads until the pipe is empty, or until the stream holds more than its limit or was stopped; false once
// it is finished. Emptying it at once saves a poll round per piece of a short output. The bytes are read
// straight into the string's spare room, which doubles when full: a large output is copied only when
// the room grows, never piece by piece.
bool drain(int fd, Stream& stream) {
    std::string& into = stream.text;
    for (;;) {
        if (into.capacity() - into.size() < CHUNK) {
            stream.prefault.stop();
            grow(into);
        }
        std::size_t const had = into.size();
        std::size_t room = into.capacity() - had;
        // With a limit, the last read goes at most one chunk past it.
        if (stream.limit != NO_OUTPUT_LIMIT) room = std::min(room, (had < stream.limit ? stream.limit - had : 0) + CHUNK);
        ssize_t n = 0;
        into.resize_and_overwrite(into.capacity(), [&](char* data, std::size_t) {
            n = read(fd, data + had, room);
            return had + static_cast<std::size_t>(std::max<ssize_t>(n, 0));
        });
        if (n > 0) {
            stream.took(fd, had);
            if (stream.stopped) return true;
            if (static_cast<std::size_t>(n) < room || into.size() > stream.limit) return true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && errno == EAGAIN;
    }
}

} // namespace

Result<Captured> capture(SpawnOptions options, std::optional<std::string> input, std::chrono::milliseconds timeout,
                         OnWriteError on_write_error, std::size_t output_limit) {
    options.pipe_stdin = input.has_value();
    auto spawned = Process::spawn(options);
    if (!spawned) return fail(spawned.error());
    auto collected = detail::collect(**spawned, input, timeout, on_write_error, {.limit = output_limit});
    if (!collected) return fail(options.program + ": poll: " + collected.error());
    return collected;
}

namespace detail {

Result<Captured> collect(Process& child, std::optional<std::string> const& input, std::chrono::milliseconds timeout,
                         OnWriteError on_write_error, OutputShape const& shape) {
    auto const deadline = deadline_after(timeout);

    // The child is never reaped inside the loop, so killing its group at the deadline stays safe. Its exit
    // is watched only once its outputs are closed (mostly it has exited by then): a short run pays for
    // no pidfd.
    int pidfd = -1;
    bool exited = false;
    std::size_t written = 0;
    bool writing = input.has_value();
    bool reading_out = true;
    bool reading_err = true;
    if (writing && input->empty()) {
        child.close_stdin();
        writing = false;
    }
    if (writing) set_nonblocking(child.stdin_fd());
    set_nonblocking(child.stdout_fd());
    set_nonblocking(child.stderr_fd());
    SigpipeBlock sigpipe_block;

    Captured result;
    Stream out{.limit = shape.limit, .size_line = shape.size_line && *shape.size_line ? shape.size_line : nullptr,
               .check_utf8 = shape.check_utf8};
    Stream err;
    auto give_up_at = deadline; // the deadline, or the end of the closed-input grace
    while (writing || reading_out || reading_err || !exited) {
        int timeout_ms = poll_timeout(give_up_at);
        if (timeout_ms == 0) {
            if (result.write_error == 0) result.timed_out = true;
            break;
        }
        pollfd fds[4];
        nfds_t count = 0;
        int in_slot = -1, out_slot = -1, err_slot = -1, exit_slot = -1;
        if (writing) {
            in_slot = static_cast<int>(count);
            fds[count++] = {child.stdin_fd(), POLLOUT, 0};
        }
        if (reading_out) {
            out_slot = static_cast<int>(count);
            fds[count++] = {child.stdout_fd(), POLLIN, 0};
        }
        if (reading_err) {
            err_slot = static_cast<int>(count);
            fds[count++] = {child.stderr_fd(), POLLIN, 0};
        }
        if (count == 0) {
            exited = has_exited(child.pid());
            if (exited) break;
            if (pidfd < 0) pidfd = open_pidfd(child.pid());
            if (pidfd >= 0) {
                exit_slot = static_cast<int>(count);
                fds[count++] = {pidfd, POLLIN, 0};
            } else {
                timeout_ms = timeout_ms < 0 ? EXIT_CHECK_MS : std::min(timeout_ms, EXIT_CHECK_MS);
            }
        }

        int ready = poll(fds, count, timeout_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            int error = errno;
            if (pidfd >= 0) close(pidfd);
            // The child is not left running unattended.
            child.kill();
            child.wait();
            return fail(base::system_text(error));
        }
        if (ready == 0) continue;

        if (in_slot >= 0 && fds[in_slot].revents) {
            std::size_t piece = std::min(CHUNK, input->size() - written);
            ssize_t n = write(child.stdin_fd(), input->data() + written, piece);
            if (n > 0) written += static_cast<std::size_t>(n);
            // EPIPE: the child stopped reading; what it did not take is dropped.
            bool failed = n < 0 && errno != EINTR && errno != EAGAIN;
            if (failed) result.write_error = errno;
            if (failed || written == input->size()) {
                child.close_stdin();
                writing = false;
            }
            if (failed && on_write_error == OnWriteError::kill) {
                if (result.write_error != EPIPE) break;
                give_up_at = std::min(deadline, deadline_after(CLOSED_INPUT_GRACE));
            }
        }
        if (out_slot >= 0 && fds[out_slot].revents) {
            reading_out = drain(child.stdout_fd(), out);
            // The rest is not wanted: the child is not kept writing into a pipe nobody reads.
            if (out.stopped) {
                result.stopped = true;
                break;
            }
            if (out.text.size() > out.limit) {
                result.over_limit = true;
                break;
            }
        }
        if (err_slot >= 0 && fds[err_slot].revents) reading_err = drain(child.stderr_fd(), err);
        if (exit_slot >= 0 && fds[exit_slot].revents) exited = true;
    }
    if (pidfd >= 0) close(pidfd);
    out.finish();
    result.out = std::move(out.text);
    result.out_utf8 = out.check_utf8 && out.utf8;
    result.err = std::move(err.text);

    bool write_kills = result.write_error != 0 && on_write_error == OnWriteError::kill;
    bool ended_by_itself = exited && !reading_out && !reading_err;
    if (result.timed_out || result.over_limit || result.stopped || (write_kills && !ended_by_itself)) child.kill();
    child.close_stdin();
    result.exit = child.wait();
    // A child that failed on its own after refusing the input is reported by its own outcome.
    if (write_kills && ended_by_itself && !result.exit.success()) result.write_error = 0;
    return result;
}

} // namespace detail
} // namespace proc
