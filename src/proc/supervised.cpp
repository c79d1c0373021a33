#include "proc/proc.h"

#include "base/log.h"
#include "base/text.h"
#include "proc/detail/io.h"

#include <atomic>
#include <cerrno>
#include <exception>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace proc {
namespace {

class LineSplitter {
public:
    template <class Emit>
    void feed(char const* data, std::size_t size, Emit&& emit) {
        // Only the new bytes are searched, so a long line arriving in many pieces stays linear.
        std::size_t search_from = m_pending.size();
        m_pending.append(data, size);
        std::size_t start = 0;
        for (std::size_t end; (end = m_pending.find('\n', search_from)) != std::string::npos; start = end + 1) {
            emit(line(start, end));
            search_from = end + 1;
        }
        m_pending.erase(0, start);
    }

    template <class Emit>
    void finish(Emit&& emit) {
        if (!m_pending.empty()) emit(line(0, m_pending.size()));
        m_pending.clear();
    }

private:
    std::string line(std::size_t start, std::size_t end) const {
        if (end > start && m_pending[end - 1] == '\r') --end;
        return m_pending.substr(start, end - start);
    }

    std::string m_pending;
};

} // namespace

struct Supervised::Impl {
    std::unique_ptr<Process> child;
    std::function<void(OutputEvent const&)> on_output;
    std::string program;
    int wake = -1; // eventfd: the owner is going away
    std::mutex stdin_mutex; // a close never lands between the checks of a write
    std::atomic<bool> stopping{false};
    std::thread reader;

    ~Impl() { detail::close_fd(wake); }

    void deliver(OutputEvent const& event) {
        if (stopping.load()) return;
        try {
            on_output(event);
        } catch (std::exception const& e) {
            logging::warn(logging::Target::PROC, "[supervised] the output handler of {} failed: {}", program, e.what());
        } catch (...) {
            logging::warn(logging::Target::PROC, "[supervised] the output handler of {} failed", program);
        }
    }

    void stop() {
        stopping.store(true);
        child->kill();
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake, &one, sizeof one);
    }

    void run() {
        LineSplitter out_lines, err_lines;
        auto out = [&](std::string line) { deliver({OutputEvent::Kind::stdout_line, std::move(line), {}}); };
        auto err = [&](std::string line) { deliver({OutputEvent::Kind::stderr_line, std::move(line), {}}); };
        bool reading_out = true;
        bool reading_err = true;
        char buffer[64 * 1024];
        while (reading_out || reading_err) {
            pollfd fds[3] = {{wake, POLLIN, 0}, {reading_out ? child->stdout_fd() : -1, POLLIN, 0},
                             {reading_err ? child->stderr_fd() : -1, POLLIN, 0}};
            if (poll(fds, 3, -1) < 0) {
                if (errno == EINTR) continue;
                logging::warn(logging::Target::PROC, "[supervised] poll failed for {}: {}", program, base::system_text(errno));
                child->kill();
                break;
            }
            // A grandchild outside the group may keep the pipes open; the owner's leaving ends reading.
            if (fds[0].revents) break;
            auto pump = [&](pollfd const& fd, bool& reading, LineSplitter& lines, auto& emit) {
                if (!fd.revents) return;
                ssize_t n = read(fd.fd, buffer, sizeof buffer);
                if (n > 0) {
                    lines.feed(buffer, static_cast<std::size_t>(n), emit);
                } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                    lines.finish(emit);
                    reading = false;
                }
            };
            pump(fds[1], reading_out, out_lines, out);
            pump(fds[2], reading_err, err_lines, err);
        }
        Exit exit = child->wait();
        deliver({OutputEvent::Kind::terminated, {}, exit});
    }
};

Result<std::unique_ptr<Supervised>> Supervised::start(SpawnOptions const& options,
                                                      std::function<void(OutputEvent const&)> on_output) {
    int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) return fail(options.program + ": " + base::system_text(errno));
    auto impl = std::make_shared<Impl>();
    impl->wake = wake;
    impl->program = options.program;
    impl->on_output = std::move(on_output);
    auto child = Process::spawn(options);
    if (!child) return fail(child.error());
    impl->child = std::move(*child);
    try {
        // The thread owns the state too, so a handler that destroys the Supervised cannot pull it away.
        impl->reader = std::thread([impl] { impl->run(); });
    } catch (std::system_error const& e) {
        return fail(options.program + ": " + e.what()); // the child is killed with impl
    }
    return std::unique_ptr<Supervised>(new Supervised(std::move(impl)));
}

Supervised::Supervised(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}

Supervised::~Supervised() {
    m_impl->stop();
    if (std::this_thread::get_id() == m_impl->reader.get_id()) {
        m_impl->reader.detach();
        return;
    }
    m_impl->reader.join();
}

pid_t Supervised::pid() const { return m_impl->child->pid(); }

void Supervised::kill() { m_impl->child->kill(); }

void Supervised::kill_tree(std::chrono::milliseconds grace) {
    std::lock_guard lock(m_impl->stdin_mutex);
    m_impl->child->kill_tree(grace);
}

Status Supervised::write_stdin(std::string_view data) {
    std::lock_guard lock(m_impl->stdin_mutex);
    int fd = m_impl->child->stdin_fd();
    if (fd < 0) return fail(base::system_text(EBADF));
    detail::SigpipeBlock no_sigpipe;
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(base::system_text(errno));
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

void Supervised::close_stdin() {
    std::lock_guard lock(m_impl->stdin_mutex);
    m_impl->child->close_stdin();
}

} // namespace proc
