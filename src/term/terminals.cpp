#include "base/text.h"
#include "term/pty.h"
#include "term/term.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <tuple>
#include <utility>

extern char** environ;

namespace term {
namespace {

constexpr std::size_t READ_CHUNK = 8192;
// Reads still taken after the record was released, so output already buffered is not lost; bounded, as a
// background job may keep writing.
constexpr int DRAIN_READS_AFTER_CLOSE = 16;

std::atomic<std::uint64_t> g_next_token{1};

} // namespace

// The pty's master side, the signal that its record was released, and the input the shell has not taken
// yet. The record and the reader thread share it, and the last of them closes the descriptors.
struct Master {
    int fd = -1;
    int closed = -1; // an eventfd, readable once released
    int wake = -1;   // an eventfd, readable once input waits for the pty to take it
    ~Master() {
        for (int descriptor : {fd, closed, wake})
            if (descriptor >= 0) ::close(descriptor);
    }

    // Drops what is still queued; later writes find the terminal gone.
    void release() {
        {
            std::lock_guard lock(input);
            drop();
            released = true;
        }
        signal(closed);
    }

    // Queues `data` behind what waits already and hands the pty what it takes now.
    Status write(std::string const& data) {
        bool woke = false;
        {
            std::lock_guard lock(input);
            if (released) return fail("la terminal ya no existe");
            if (failure) {
                int error = std::exchange(failure, 0);
                return fail("write falló: " + base::system_text(error));
            }
            if (waiting() + data.size() > INPUT_LIMIT) return fail(std::string(INPUT_FULL));
            bool idle = waiting() == 0;
            queued += data;
            if (int error = push()) return fail("write falló: " + base::system_text(error));
            woke = idle && waiting() > 0;
            // Nothing hands the rest on once the output has ended, and then the pty takes nothing more.
            if (woke && !reader_serves) {
                drop();
                return fail("write falló: " + base::system_text(EIO));
            }
        }
        if (woke) signal(wake);
        return {};
    }

    bool has_waiting() {
        std::lock_guard lock(input);
        return waiting() > 0;
    }

    // From the reader thread, once the pty takes input again; a failure is answered to the next write.
    void take() {
        std::lock_guard lock(input);
        if (int error = push()) failure = error;
    }

    // From the reader thread as it ends: nothing will hand queued input on any more.
    void stop_taking() {
        std::lock_guard lock(input);
        drop();
        reader_serves = false;
    }

    // From any thread: `chars` more of the output sent are shown; the reader looks again.
    void acknowledge(std::uint64_t chars) {
        acknowledged.fetch_add(chars);
        signal(wake);
    }

    // Output sent and not acknowledged yet; an acknowledgement past what was sent counts as all of it.
    std::uint64_t unacknowledged() const {
        auto sent_chars = delivered.load();
        auto shown = acknowledged.load();
        return sent_chars > shown ? sent_chars - shown : 0;
    }

    std::atomic<std::uint64_t> delivered{0}; // characters sent, by the reader thread

    void clear_wake() const {
        std::uint64_t count = 0;
        while (::read(wake, &count, sizeof count) < 0 && errno == EINTR) {
        }
    }

private:
    static void signal(int event) {
        std::uint64_t one = 1;
        while (::write(event, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }

    std::size_t waiting() const { return queued.size() - sent; }

    // Gives the memory of a long queue back, too.
    void drop() {
        std::string().swap(queued);
        sent = 0;
    }

    // Writes queued input until the pty is full. Caller holds `input`. Answers the error number of a
    // failed write (the queue is dropped then), else 0.
    int push() {
        while (sent < queued.size()) {
            ssize_t put = ::write(fd, queued.data() + sent, queued.size() - sent);
            if (put > 0) {
                sent += static_cast<std::size_t>(put);
                continue;
            }
            if (put < 0 && errno == EINTR) continue;
            if (put < 0 && errno == EAGAIN) break;
            int error = put < 0 ? errno : EIO;
            drop();
            return error;
        }
        // Compacted once half is sent, so a long queue is not moved for every few bytes the pty takes.
        if (sent == queued.size()) {
            drop();
        } else if (sent >= queued.size() / 2) {
            queued.erase(0, sent);
            sent = 0;
        }
        return 0;
    }

    std::atomic<std::uint64_t> acknowledged{0};
    std::mutex input;
    std::string queued;
    std::size_t sent = 0; // of `queued`, already taken by the pty
    int failure = 0;      // the error number of a failed hand-on, answered once
    bool released = false;
    bool reader_serves = true; // the reader thread still hands queued input on
};

struct Session {
    std::uint64_t token = 0;
    pid_t pid = -1;
    std::shared_ptr<Master> master;
    std::mutex kill_handle;
    int pidfd = -1;
    ~Session() {
        if (master) master->release();
        if (pidfd >= 0) ::close(pidfd);
    }
};

TermState::TermState() = default;
TermState::~TermState() = default;

namespace {

using SharedSink = std::shared_ptr<EventSink const>;

bool is_folder(std::string const& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool names_utf8(char const* locale) {
    if (!locale) return false;
    std::string lowered(locale);
    std::ranges::transform(lowered, lowered.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lowered.find("utf-8") != std::string::npos || lowered.find("utf8") != std::string::npos;
}

// Ours, with the terminal's variables, and a UTF-8 character type when the locale names none.
std::vector<std::string> shell_environment() {
    std::vector<std::pair<std::string, std::string>> set{
        {"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}, {"PELLMORANE", "1"}};
    auto first_set = [](std::initializer_list<char const*> names) -> char const* {
        for (auto const* name : names)
            if (char const* value = std::getenv(name); value && *value) return value;
        return nullptr;
    };
    if (!names_utf8(first_set({"LC_ALL", "LC_CTYPE", "LANG"}))) set.emplace_back("LC_CTYPE", "C.UTF-8");
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        auto name = text.substr(0, text.find('='));
        bool replaced = std::ranges::any_of(set, [&](auto const& pair) { return pair.first == name; });
        if (!replaced) entries.emplace_back(text);
    }
    for (auto const& [name, value] : set) entries.push_back(name + "=" + value);
    return entries;
}

std::uint16_t at_least(std::uint16_t value, std::uint16_t lowest) { return std::max(value, lowest); }

// Once this much of a batch has come, the output is a burst, worth waiting out the window for; below it (an
// echo) the batch goes as soon as the pty has nothing more. A flood's reads are often short, so one short
// read must not end its batch: that sent a flood in messages of a few KiB, each a task for the page.
constexpr std::size_t BURST_READ = 2048;

int milliseconds_until(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<long long>(left.count(), 0));
}

// The terminal's one thread on the pty: its output to the sink, and queued input to the shell as the
// pty takes it. A receiver that is gone stops the output only, so the shell still gets what is typed.
// Output is read while the receiver keeps up (OUTPUT_HIGH_WATER); once the pty is left unread the
// shell's writes block.
void read_output(std::shared_ptr<Master> master, SharedSink sink) {
    char buffer[READ_CHUNK];
    std::string pending;
    bool reading = true;
    bool held = false;    // past the high water, until below the low water
    bool hung_up = false; // the pty reported the shell's side closed while held
    enum class Read { more, none, ended };
    auto read_into = [&]() {
        ssize_t got = ::read(master->fd, buffer, sizeof buffer);
        if (got < 0) return errno == EAGAIN || errno == EINTR ? std::pair{Read::none, std::size_t{0}} : std::pair{Read::ended, std::size_t{0}};
        if (got == 0) return std::pair{Read::ended, std::size_t{0}};
        pending.append(buffer, static_cast<std::size_t>(got));
        return std::pair{Read::more, static_cast<std::size_t>(got)};
    };
    // Sends the complete characters read so far; false once the receiver is gone.
    auto deliver = [&]() {
        std::string text = decode_utf8_chunk(pending);
        if (text.empty()) return true;
        master->delivered.fetch_add(page_length(text));
        if ((*sink)(DataEvent{std::move(text)})) return true;
        reading = false;
        return false;
    };
    // One read, and in a burst what follows within the batch window; false once the output ended or the
    // receiver is gone.
    auto read_batch = [&]() {
        auto [state, got] = read_into();
        if (state == Read::ended) return false;
        auto deadline = std::chrono::steady_clock::now() + OUTPUT_BATCH_WINDOW;
        bool ended = false;
        while (state == Read::more && pending.size() + READ_CHUNK <= OUTPUT_BATCH_BYTES) {
            pollfd probe{master->fd, POLLIN, 0};
            int wait = pending.size() >= BURST_READ ? milliseconds_until(deadline) : 0;
            int ready = ::poll(&probe, 1, wait);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0 || !(probe.revents & (POLLIN | POLLHUP | POLLERR))) break;
            std::tie(state, got) = read_into();
            ended = state == Read::ended;
        }
        return deliver() && !ended;
    };
    auto update_hold = [&]() {
        auto waiting = master->unacknowledged();
        if (!held && waiting > OUTPUT_HIGH_WATER) held = true;
        else if (held && waiting < OUTPUT_LOW_WATER) held = hung_up = false;
    };
    auto serve = [&]() {
        for (;;) {
            update_hold();
            bool take_output = reading && !held;
            short wanted = static_cast<short>((take_output ? POLLIN : 0) | (master->has_waiting() ? POLLOUT : 0));
            // A held pty whose shell side is closed reports that at every poll: leave it until output is taken.
            pollfd fds[3] = {{hung_up && !take_output ? -1 : master->fd, wanted, 0}, {master->closed, POLLIN, 0}, {master->wake, POLLIN, 0}};
            if (::poll(fds, 3, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents & POLLIN) {
                for (int i = 0; reading && i < DRAIN_READS_AFTER_CLOSE; ++i)
                    if (!read_batch()) return;
                return;
            }
            if (fds[2].revents & POLLIN) master->clear_wake();
            if (fds[0].revents & POLLOUT) master->take();
            if (take_output && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
                if (!read_batch() && reading) return; // the output ended
            } else if (fds[0].revents & (POLLHUP | POLLERR)) {
                if (!held) return; // the shell's side is closed: it takes no more input
                hung_up = true;    // what it wrote before is still to be read
            }
        }
    };
    serve();
    master->stop_taking();
}

void wait_exit(pid_t pid, SharedSink sink, std::weak_ptr<TermState> state, std::string id, std::uint64_t token) {
    int status = 0;
    pid_t reaped;
    do reaped = ::waitpid(pid, &status, 0);
    while (reaped < 0 && errno == EINTR);
    std::optional<std::uint32_t> code;
    if (reaped == pid && WIFEXITED(status)) code = static_cast<std::uint32_t>(WEXITSTATUS(status));
    if (reaped == pid && WIFSIGNALED(status)) code = 128u + static_cast<std::uint32_t>(WTERMSIG(status));
    (*sink)(ExitEvent{code});
    auto table = state.lock();
    if (!table) return;
    std::lock_guard lock(table->mutex);
    // Only its own record: the id may have been given to a newer terminal meanwhile.
    auto found = table->sessions.find(id);
    if (found != table->sessions.end() && found->second->token == token) {
        found->second->master->release();
        table->sessions.erase(found);
    }
}

// A terminal being ended: what is still needed once its record has been released.
struct Ending {
    pid_t pid = -1;
    int pidfd = -1;       // a copy of the kill handle
    pid_t foreground = 0; // the pty's foreground job, in a group of its own under job control
    ~Ending() {
        if (pidfd >= 0) ::close(pidfd);
    }
};

// While the shell has not ended its pid is still its own, so its group may be signalled by number.
void signal_groups(Ending const& ending, int signal) {
    if (detail::has_ended(ending.pidfd)) return;
    ::killpg(ending.pid, signal);
    if (ending.foreground > 0 && ending.foreground != ending.pid) ::killpg(ending.foreground, signal);
}

std::unique_ptr<Ending> hang_up(Session& session) {
    auto ending = std::make_unique<Ending>();
    std::lock_guard lock(session.kill_handle);
    ending->pid = session.pid;
    ending->pidfd = ::fcntl(session.pidfd, F_DUPFD_CLOEXEC, 0);
    ending->foreground = ::tcgetpgrp(session.master->fd);
    signal_groups(*ending, SIGHUP);
    signal_groups(*ending, SIGCONT);
    detail::signal_process(ending->pidfd, SIGHUP);
    // The shell passes the hang-up on to its jobs only when it sees it in time; every job hears it here.
    detail::signal_session(ending->pid, SIGHUP);
    detail::signal_session(ending->pid, SIGCONT);
    return ending;
}

// Hangs up every shell and releases the records (the pty closes once its reader is done, so a shell
// that still touches it gets an error instead of blocking), then kills what is still alive once
// `grace` has passed. The records must be the last references: a copy held by the caller would keep the
// pty open through the grace, and a shell that missed the hang-up would wait for input until killed.
void end_sessions(std::vector<std::shared_ptr<Session>> sessions, std::chrono::milliseconds grace) {
    std::vector<std::unique_ptr<Ending>> endings;
    for (auto& session : sessions) {
        endings.push_back(hang_up(*session));
        session->master->release();
        session.reset();
    }
    auto deadline = std::chrono::steady_clock::now() + grace;
    for (auto const& ending : endings) {
        if (ending->pidfd < 0) continue;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd probe{ending->pidfd, POLLIN, 0};
            int ready = ::poll(&probe, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) {
                signal_groups(*ending, SIGKILL);
                detail::signal_process(ending->pidfd, SIGKILL);
            }
            break;
        }
    }
    // Whatever of a terminal's session outlives the grace is killed, as closing a console ends what ran in it.
    for (auto const& ending : endings) {
        if (ending->pid <= 0) continue;
        while (detail::signal_session(ending->pid, 0) > 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        detail::signal_session(ending->pid, SIGKILL);
    }
}

void end_session(std::shared_ptr<Session> session, std::chrono::milliseconds grace) {
    std::vector<std::shared_ptr<Session>> sessions;
    sessions.push_back(std::move(session));
    end_sessions(std::move(sessions), grace);
}

} // namespace

Status spawn(std::shared_ptr<TermState> const& state, TermSpawnArgs const& args, EventSink sink,
             std::chrono::milliseconds grace) {
    if (!is_folder(args.cwd)) return fail("la carpeta no existe: " + args.cwd);
    auto command = shell_command(args.shell);
    if (!command) return fail(command.error());
    detail::PtyStart start{command->program, command->args, args.cwd, shell_environment(),
                           args.rows ? at_least(*args.rows, 2) : std::uint16_t{24},
                           args.cols ? at_least(*args.cols, 10) : std::uint16_t{80}};
    auto child = detail::start_on_pty(start);
    if (!child) {
        auto cause = base::system_text(child.error().error);
        if (child.error().stage == detail::PtyError::Stage::open) return fail("no se pudo abrir la PTY: " + cause);
        return fail("no se pudo iniciar el shell: " + cause);
    }
    auto session = std::make_shared<Session>();
    session->token = g_next_token.fetch_add(1);
    session->pid = child->pid;
    session->pidfd = child->pidfd;
    session->master = std::make_shared<Master>();
    session->master->fd = child->master;
    session->master->closed = ::eventfd(0, EFD_CLOEXEC);
    session->master->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    auto shared_sink = std::make_shared<EventSink const>(std::move(sink));
    auto abandon = [&](int error) {
        detail::signal_process(session->pidfd, SIGKILL);
        return fail("no se pudo iniciar el shell: " + base::system_text(error));
    };
    if (session->master->closed < 0 || session->master->wake < 0) {
        int error = errno;
        auto failed = abandon(error);
        while (::waitpid(session->pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return failed;
    }
    try {
        std::thread(wait_exit, session->pid, shared_sink, std::weak_ptr<TermState>(state), args.id, session->token)
            .detach();
    } catch (std::system_error const& error) {
        auto failed = abandon(error.code().value());
        while (::waitpid(session->pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return failed;
    }
    try {
        std::thread(read_output, session->master, shared_sink).detach();
    } catch (std::system_error const& error) {
        // The waiter reaps the shell and reports its end.
        return abandon(error.code().value());
    }
    std::shared_ptr<Session> earlier;
    {
        std::lock_guard lock(state->mutex);
        auto& slot = state->sessions[args.id];
        earlier = std::move(slot);
        slot = session;
    }
    if (earlier) end_session(std::move(earlier), grace);
    return {};
}

Status write(TermState& state, std::string const& id, std::string const& data) {
    std::shared_ptr<Master> master;
    {
        std::lock_guard lock(state.mutex);
        auto found = state.sessions.find(id);
        if (found == state.sessions.end()) return fail("la terminal ya no existe");
        master = found->second->master;
    }
    return master->write(data);
}

std::uint64_t page_length(std::string_view text) {
    std::uint64_t units = 0;
    for (unsigned char byte : text) {
        if ((byte & 0xC0) != 0x80) ++units;
        if (byte >= 0xF0) ++units; // a character past the first plane is two units
    }
    return units;
}

Status acknowledge(TermState& state, std::string const& id, std::uint64_t chars) {
    std::shared_ptr<Master> master;
    {
        std::lock_guard lock(state.mutex);
        auto found = state.sessions.find(id);
        if (found == state.sessions.end()) return fail("la terminal ya no existe");
        master = found->second->master;
    }
    master->acknowledge(chars);
    return {};
}

Status resize(TermState& state, std::string const& id, std::uint16_t cols, std::uint16_t rows) {
    std::lock_guard lock(state.mutex);
    auto found = state.sessions.find(id);
    if (found == state.sessions.end()) return fail("la terminal ya no existe");
    if (int error = detail::resize_pty(found->second->master->fd, at_least(rows, 2), at_least(cols, 10)))
        return fail("resize falló: " + base::system_text(error));
    return {};
}

void kill(TermState& state, std::string const& id, std::chrono::milliseconds grace) {
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(state.mutex);
        auto found = state.sessions.find(id);
        if (found == state.sessions.end()) return;
        session = std::move(found->second);
        state.sessions.erase(found);
    }
    end_session(std::move(session), grace);
}

void kill_all(TermState& state, std::chrono::milliseconds grace) {
    std::vector<std::shared_ptr<Session>> sessions;
    {
        std::lock_guard lock(state.mutex);
        for (auto& [id, session] : state.sessions) sessions.push_back(std::move(session));
        state.sessions.clear();
    }
    end_sessions(std::move(sessions), grace);
}

} // namespace term
