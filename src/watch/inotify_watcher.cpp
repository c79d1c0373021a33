#include "watch/watcher.h"

#include "base/log.h"
#include "base/text.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace watch {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t MASK = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                               IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW | IN_ONLYDIR | IN_EXCL_UNLINK;

constexpr std::string_view SKIPPED[] = {"node_modules", "target", ".next", ".venv", ".turbo", ".cache", ".gradle", "coverage", "__pycache__"};

std::string watch_error_text(int error) {
    if (error == ENOSPC) return "se alcanzó el límite de watches de inotify del sistema (fs.inotify.max_user_watches)";
    return base::system_text(error);
}

std::string instance_error_text(int error) {
    if (error == EMFILE) return "se alcanzó el límite de instancias de inotify del sistema (fs.inotify.max_user_instances)";
    return base::system_text(error);
}

// Folders that get no watch of their own: the nine skipped names anywhere, and .git/objects.
bool unwatched(std::string_view relative) {
    std::string_view previous;
    while (!relative.empty()) {
        auto slash = relative.find('/');
        std::string_view part = relative.substr(0, slash);
        for (auto name : SKIPPED)
            if (part == name) return true;
        if (previous == ".git" && part == "objects") return true;
        previous = part;
        relative = slash == std::string_view::npos ? std::string_view{} : relative.substr(slash + 1);
    }
    return false;
}

std::string join(std::string const& relative, std::string_view name) {
    if (relative.empty()) return std::string(name);
    if (name.empty()) return relative;
    return relative + "/" + std::string(name);
}

bool under(std::string const& path, std::string const& prefix) {
    return path == prefix || (path.size() > prefix.size() && path.starts_with(prefix) && path[prefix.size()] == '/');
}

} // namespace

struct Watcher::Impl {
    Timing timing;
    Handler handler;
    int inotify_fd = -1;
    int stop_fd = -1;
    std::string root;   // the watched folder, no trailing "/"
    int root_wd = -1;
    std::unordered_map<int, std::string> folders; // watch descriptor → path relative to the root
    Batch pending;
    Clock::time_point first{}, last{};
    std::thread thread;

    ~Impl() {
        if (inotify_fd >= 0) ::close(inotify_fd);
        if (stop_fd >= 0) ::close(stop_fd);
    }

    std::string full(std::string const& relative) const {
        if (relative.empty()) return root;
        return root == "/" ? "/" + relative : root + "/" + relative;
    }

    void report(std::string const& relative) { pending.paths.push_back(full(relative)); }

    enum class Scan { no, report_entries };
    enum class Top { optional, required };
    // Adds watches to a folder and everything below it; with Scan::report_entries, every entry found is
    // reported, so what was made before its folder's watch existed is not missed. Answers 0 or a fatal
    // errno (the watch limit, no memory; with Top::required also a top that can't be watched); folders that
    // vanish or can't be read are skipped.
    int add_tree(std::string const& top, Scan scan, Top top_rule = Top::optional) {
        std::vector<std::string> stack{top};
        while (!stack.empty()) {
            std::string relative = std::move(stack.back());
            stack.pop_back();
            if (unwatched(relative)) continue;
            std::string path = full(relative);
            int wd = inotify_add_watch(inotify_fd, path.c_str(), MASK);
            if (wd < 0) {
                if (errno == ENOSPC || errno == ENOMEM || (top_rule == Top::required && relative == top)) return errno;
                continue;
            }
            folders[wd] = relative;
            if (relative.empty()) root_wd = wd;
            DIR* dir = opendir(path.c_str());
            if (!dir) continue;
            while (dirent* entry = readdir(dir)) {
                std::string_view name = entry->d_name;
                if (name == "." || name == "..") continue;
                std::string child = join(relative, name);
                if (scan == Scan::report_entries) report(child);
                bool is_dir = entry->d_type == DT_DIR;
                if (entry->d_type == DT_UNKNOWN) {
                    struct stat status {};
                    is_dir = lstat(full(child).c_str(), &status) == 0 && S_ISDIR(status.st_mode);
                }
                if (is_dir) stack.push_back(std::move(child));
            }
            closedir(dir);
        }
        return 0;
    }

    void drop_tree(std::string const& prefix) {
        for (auto it = folders.begin(); it != folders.end();) {
            if (under(it->second, prefix)) {
                inotify_rm_watch(inotify_fd, it->first);
                it = folders.erase(it);
            } else {
                ++it;
            }
        }
    }

    void moved_tree(std::string const& from, std::string const& to) {
        if (unwatched(to)) {
            drop_tree(from);
            return;
        }
        bool any = false;
        for (auto& [wd, relative] : folders)
            if (under(relative, from)) {
                relative = to + relative.substr(from.size());
                any = true;
            }
        if (!any) add_later(to);
    }

    void add_later(std::string const& relative) {
        if (int error = add_tree(relative, Scan::report_entries))
            logging::warn(logging::Target::WATCH, "[watch] no se pudo observar {}: {}", full(relative), watch_error_text(error));
    }

    void handle(char const* buffer, ssize_t length, std::unordered_map<std::uint32_t, std::string>& moved_from) {
        for (char const* at = buffer; at < buffer + length;) {
            auto const* event = reinterpret_cast<inotify_event const*>(at);
            at += sizeof(inotify_event) + event->len;
            if (event->mask & IN_Q_OVERFLOW) {
                pending.overflow = true;
                add_later(""); // folders made meanwhile get their watches
                continue;
            }
            auto found = folders.find(event->wd);
            if (found == folders.end()) continue;
            if (event->mask & IN_IGNORED) {
                if (event->wd == root_wd) pending.overflow = true;
                folders.erase(found);
                continue;
            }
            if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
                if (event->wd == root_wd) pending.overflow = true; // the parent's event names the others
                continue;
            }
            std::string const relative = join(found->second, event->len ? std::string_view(event->name) : std::string_view{});
            report(relative);
            if (!(event->mask & IN_ISDIR)) continue;
            if (event->mask & IN_CREATE) {
                add_later(relative);
            } else if (event->mask & IN_MOVED_FROM) {
                moved_from[event->cookie] = relative;
            } else if (event->mask & IN_MOVED_TO) {
                if (auto from = moved_from.find(event->cookie); from != moved_from.end()) {
                    moved_tree(from->second, relative);
                    moved_from.erase(from);
                } else {
                    add_later(relative);
                }
            }
        }
    }

    void deliver() {
        Batch batch = std::move(pending);
        pending = {};
        try {
            handler(batch);
        } catch (std::exception const& e) { // a failed report must not end the watching
            logging::warn(logging::Target::WATCH, "[watch] {}", e.what());
        }
    }

    void run() {
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            int timeout = -1;
            bool const waiting = !pending.paths.empty() || pending.overflow;
            if (waiting) {
                auto deadline = std::min(last + timing.quiet, first + timing.longest);
                auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
                timeout = left < 0 ? 0 : static_cast<int>(left);
            }
            pollfd fds[2] = {{stop_fd, POLLIN, 0}, {inotify_fd, POLLIN, 0}};
            int ready = poll(fds, 2, timeout);
            if (ready < 0 && errno != EINTR) {
                logging::warn(logging::Target::WATCH, "[watch] poll: {}", base::system_text(errno));
                return;
            }
            if (fds[0].revents) return;
            if (ready > 0 && fds[1].revents) {
                std::size_t before = pending.paths.size();
                bool overflow_before = pending.overflow;
                std::unordered_map<std::uint32_t, std::string> moved_from;
                for (;;) {
                    ssize_t length = ::read(inotify_fd, buffer, sizeof buffer);
                    if (length <= 0) break;
                    handle(buffer, length, moved_from);
                }
                // A folder moved out of the tree: its watches would report under a stale path.
                for (auto const& [cookie, relative] : moved_from) drop_tree(relative);
                if (pending.paths.size() != before || pending.overflow != overflow_before) {
                    auto now = Clock::now();
                    if (before == 0 && !overflow_before) first = now;
                    last = now;
                }
            }
            if (!pending.paths.empty() || pending.overflow) {
                auto now = Clock::now();
                if (now >= last + timing.quiet || now >= first + timing.longest) deliver();
            }
        }
    }
};

Result<std::unique_ptr<Watcher>> Watcher::create(Timing timing, Handler handler) {
    auto impl = std::make_unique<Impl>();
    impl->timing = timing;
    impl->handler = std::move(handler);
    impl->inotify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (impl->inotify_fd < 0) return fail(instance_error_text(errno));
    impl->stop_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (impl->stop_fd < 0) return fail(base::system_text(errno));
    return std::unique_ptr<Watcher>(new Watcher(std::move(impl)));
}

Watcher::Watcher(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

Watcher::~Watcher() {
    if (m_impl->thread.joinable()) {
        std::uint64_t one = 1;
        if (::write(m_impl->stop_fd, &one, sizeof one) < 0)
            logging::warn(logging::Target::WATCH, "[watch] eventfd: {}", base::system_text(errno));
        m_impl->thread.join();
    }
}

Status Watcher::watch(std::string const& root) {
    std::string trimmed = root;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    m_impl->root = trimmed;
    if (int error = m_impl->add_tree("", Impl::Scan::no, Impl::Top::required)) return fail(watch_error_text(error));
    try {
        m_impl->thread = std::thread([impl = m_impl.get()] { impl->run(); });
    } catch (std::system_error const& e) {
        return fail(e.what());
    }
    return {};
}

} // namespace watch
