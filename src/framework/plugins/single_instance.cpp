#include "framework/plugins/single_instance.h"

#include "base/log.h"
#include "base/text.h"
#include "json/json.h"

#include <fmt/core.h>
#include <glib-unix.h>
#include <glib.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <memory>
#include <system_error>
#include <thread>

namespace framework::single_instance {
namespace {


class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    void reset() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

Result<sockaddr_un> address_of(std::string const& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return fail(fmt::format("socket path too long: {}", path));
    path.copy(address.sun_path, path.size());
    return address;
}

bool peer_is_us(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
    return credentials.uid == geteuid();
}

std::string working_folder() {
    std::string buffer(4096, '\0');
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) return {};
        buffer.resize(buffer.size() * 2);
    }
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    return buffer;
}

enum class Contact { answered, nobody, unusable };

struct ContactResult {
    Contact kind;
    std::string detail;
};

// One attempt to reach a first instance and hand `message` over.
ContactResult hand_over(std::string const& path, std::string const& message, Limits const& limits) {
    auto address = address_of(path);
    if (!address) return {Contact::unusable, address.error()};
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return {Contact::unusable, base::system_text(errno)};
    if (::connect(fd.get(), reinterpret_cast<sockaddr const*>(&*address), sizeof *address) != 0) {
        int error = errno;
        if (error == ENOENT || error == ECONNREFUSED) return {Contact::nobody, base::system_text(error)};
        return {Contact::unusable, base::system_text(error)};
    }
    // In the /tmp fallback anyone could have made that socket.
    if (!peer_is_us(fd.get())) return {Contact::unusable, "the socket belongs to another user"};
    timeval timeout{};
    timeout.tv_sec = limits.answer_timeout.count() / 1000;
    timeout.tv_usec = (limits.answer_timeout.count() % 1000) * 1000;
    setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string_view rest = message;
    while (!rest.empty()) {
        auto sent = ::send(fd.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return {Contact::answered, fmt::format("sending failed: {}", base::system_text(errno))};
        rest.remove_prefix(static_cast<std::size_t>(sent));
    }
    std::string reply;
    char buffer[16];
    while (reply.size() < 3) {
        auto got = ::recv(fd.get(), buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        reply.append(buffer, static_cast<std::size_t>(got));
    }
    return {Contact::answered, reply == "ok\n" ? std::string() : "no answer from the first instance"};
}

// The first instance's side: accepts and reads launches on the main loop without ever blocking it.
class Listener {
public:
    using Callback = std::function<void(std::vector<std::string>, std::string)>;

    Listener(Fd socket, Fd lock, std::string path, Limits limits, Callback callback)
        : m_socket(std::move(socket)), m_lock(std::move(lock)), m_path(std::move(path)), m_limits(limits),
          m_callback(std::move(callback)) {
        struct stat info{};
        if (::stat(m_path.c_str(), &info) == 0) m_inode = info.st_ino;
        m_accept_source = g_unix_fd_add(m_socket.get(), G_IO_IN, &Listener::on_accept, this);
    }

    ~Listener() {
        for (auto& client : m_clients) drop_sources(*client);
        m_clients.clear();
        if (m_accept_source) g_source_remove(m_accept_source);
        // Only our own socket file goes; the lock is released last, when m_lock closes.
        struct stat info{};
        if (m_inode && ::stat(m_path.c_str(), &info) == 0 && info.st_ino == m_inode) ::unlink(m_path.c_str());
    }

    Listener(Listener const&) = delete;
    Listener& operator=(Listener const&) = delete;

private:
    struct Client {
        Listener* owner = nullptr;
        Fd fd;
        std::string buffer;
        guint read_source = 0;
        guint timer_source = 0;
    };

    static gboolean on_accept(gint, GIOCondition, gpointer data) {
        auto* self = static_cast<Listener*>(data);
        while (true) {
            Fd fd(::accept4(self->m_socket.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (!fd) {
                if (errno == EINTR) continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    logging::warn(logging::Target::FRAMEWORK, "[single-instance] accept failed: {}", base::system_text(errno));
                break;
            }
            if (!peer_is_us(fd.get()) || self->m_clients.size() >= self->m_limits.max_clients) continue;
            auto client = std::make_unique<Client>();
            client->owner = self;
            client->fd = std::move(fd);
            auto* raw = client.get();
            raw->read_source = g_unix_fd_add(raw->fd.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                             &Listener::on_readable, raw);
            auto timeout = static_cast<guint>(std::max<long long>(1, self->m_limits.read_timeout.count()));
            raw->timer_source = g_timeout_add(timeout, &Listener::on_timeout, raw);
            self->m_clients.push_back(std::move(client));
        }
        return G_SOURCE_CONTINUE;
    }

    static gboolean on_readable(gint, GIOCondition, gpointer data) {
        auto* client = static_cast<Client*>(data);
        auto* self = client->owner;
        char buffer[4096];
        while (true) {
            auto got = ::read(client->fd.get(), buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
            if (got <= 0) break; // closed before a full line
            client->buffer.append(buffer, static_cast<std::size_t>(got));
            auto end = client->buffer.find('\n');
            if (end != std::string::npos) {
                client->buffer.resize(end);
                self->deliver(*client);
                break;
            }
            if (client->buffer.size() > self->m_limits.max_message) {
                logging::warn(logging::Target::FRAMEWORK, "[single-instance] launch message over {} bytes dropped",
                              self->m_limits.max_message);
                break;
            }
        }
        client->read_source = 0;
        self->finish(client);
        return G_SOURCE_REMOVE;
    }

    static gboolean on_timeout(gpointer data) {
        auto* client = static_cast<Client*>(data);
        logging::warn(logging::Target::FRAMEWORK, "[single-instance] a launch sent no message in time");
        client->timer_source = 0;
        client->owner->finish(client);
        return G_SOURCE_REMOVE;
    }

    void deliver(Client& client) {
        auto parsed = json::parse(client.buffer);
        if (!parsed || !parsed->is_object()) {
            logging::warn(logging::Target::FRAMEWORK, "[single-instance] unreadable launch message");
            return;
        }
        auto args = parsed->contains("args") ? json::read<std::vector<std::string>>((*parsed)["args"])
                                             : Result<std::vector<std::string>>();
        auto cwd = parsed->contains("cwd") ? json::read<std::string>((*parsed)["cwd"]) : Result<std::string>();
        if (!args || !cwd) {
            logging::warn(logging::Target::FRAMEWORK, "[single-instance] launch message: {}", !args ? args.error() : cwd.error());
            return;
        }
        try {
            m_callback(std::move(*args), std::move(*cwd));
        } catch (std::exception const& error) {
            logging::warn(logging::Target::FRAMEWORK, "[single-instance] second-launch callback failed: {}", error.what());
        }
        // A few bytes on a fresh socket: the write does not block.
        [[maybe_unused]] auto written = ::send(client.fd.get(), "ok\n", 3, MSG_NOSIGNAL);
    }

    static void drop_sources(Client& client) {
        if (client.read_source) g_source_remove(client.read_source);
        if (client.timer_source) g_source_remove(client.timer_source);
        client.read_source = client.timer_source = 0;
    }

    void finish(Client* client) {
        drop_sources(*client);
        m_clients.remove_if([client](auto const& owned) { return owned.get() == client; });
    }

    Fd m_socket;
    Fd m_lock;
    std::string m_path;
    Limits m_limits;
    Callback m_callback;
    ino_t m_inode = 0;
    guint m_accept_source = 0;
    std::list<std::unique_ptr<Client>> m_clients;
};

// Held for the first instance's whole life: a second instance that finds nobody listening can tell a
// stale socket (lock free) from a first instance still starting (lock held).
Result<Fd> take_lock(std::string const& path) {
    Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return fail(fmt::format("{}: {}", path, base::system_text(errno)));
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return Fd();
        return fail(fmt::format("{}: {}", path, base::system_text(errno)));
    }
    return fd;
}

Result<Fd> listen_at(std::string const& path) {
    auto address = address_of(path);
    if (!address) return fail(address.error());
    struct stat info{};
    if (::lstat(path.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) return fail(fmt::format("{} is in the way", path));
        ::unlink(path.c_str()); // stale: its owner is gone (we hold the lock)
    }
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return fail(base::system_text(errno));
    if (::bind(fd.get(), reinterpret_cast<sockaddr const*>(&*address), sizeof *address) != 0)
        return fail(fmt::format("bind {}: {}", path, base::system_text(errno)));
    // Nobody can connect before listen(), so tightening the mode here leaves no window.
    ::chmod(path.c_str(), 0600);
    if (::listen(fd.get(), 16) != 0) return fail(fmt::format("listen {}: {}", path, base::system_text(errno)));
    return fd;
}

// "<name>.sock" -> "<name>.lock", beside the socket.
std::string lock_path(std::string const& socket) {
    auto stem = socket.ends_with(".sock") ? socket.substr(0, socket.size() - 5) : socket;
    return stem + ".lock";
}

[[noreturn]] void end_second_instance() {
    std::fflush(nullptr);
    std::exit(0);
}

struct PluginState {
    std::unique_ptr<Listener> listener;
};

} // namespace

std::string socket_path(std::string_view identifier) {
    if (char const* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        struct stat info{};
        if (::stat(runtime, &info) == 0 && S_ISDIR(info.st_mode)) return fmt::format("{}/{}.sock", runtime, identifier);
    }
    return fmt::format("/tmp/{}-{}.sock", identifier, geteuid());
}

void register_single_instance(Builder& builder, plugins::SecondInstance on_second, Limits limits) {
    auto state = std::make_shared<PluginState>();
    builder.before_run([state, on_second = std::move(on_second), limits](AppHandle app) -> Status {
        auto path = socket_path(app.config().identifier);
        nlohmann::ordered_json launch = nlohmann::ordered_json::object();
        launch["args"] = app.config().args;
        launch["cwd"] = working_folder();
        auto message = json::dump(launch) + "\n";
        // A first instance that is still starting holds the lock but isn't listening yet: ask again.
        for (int attempt = 0; attempt < 40; ++attempt) {
            auto contact = hand_over(path, message, limits);
            if (contact.kind == Contact::answered) {
                if (!contact.detail.empty()) logging::warn(logging::Target::FRAMEWORK, "[single-instance] {}", contact.detail);
                end_second_instance();
            }
            if (contact.kind == Contact::unusable) {
                logging::warn(logging::Target::FRAMEWORK, "[single-instance] {}: {}; running without it", path, contact.detail);
                return {};
            }
            auto lock = take_lock(lock_path(path));
            if (!lock) {
                logging::warn(logging::Target::FRAMEWORK, "[single-instance] {}; running without it", lock.error());
                return {};
            }
            if (!*lock) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            auto socket = listen_at(path);
            if (!socket) {
                logging::warn(logging::Target::FRAMEWORK, "[single-instance] {}; running without it", socket.error());
                return {};
            }
            state->listener = std::make_unique<Listener>(
                std::move(*socket), std::move(*lock), path, limits,
                [app, on_second](std::vector<std::string> args, std::string cwd) { on_second(app, std::move(args), std::move(cwd)); });
            return {};
        }
        logging::warn(logging::Target::FRAMEWORK, "[single-instance] the first instance never answered; running without it");
        return {};
    });
    builder.on_exit([state](AppHandle) { state->listener.reset(); });
}

} // namespace framework::single_instance

namespace framework::plugins {

void register_single_instance(Builder& builder, SecondInstance on_second) {
    single_instance::register_single_instance(builder, std::move(on_second), single_instance::Limits{});
}

} // namespace framework::plugins
