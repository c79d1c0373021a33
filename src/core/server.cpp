#include "core/server.h"

#include "base/id.h"
#include "base/log.h"
#include "base/text.h"
#include "core/projects.h"
#include "desktop/desktop.h"

#include <fmt/core.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace core {
namespace {

constexpr std::string_view USERNAME = "opencode";
// The main window's page talks to opencode directly, from its own scheme.
constexpr std::string_view MAIN_WINDOW_ORIGIN = "pellmorane://localhost";

std::atomic<std::uint64_t> g_starts{0};

std::string home_folder() {
    if (char const* home = std::getenv("HOME"); home && *home) return home;
    if (auto* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && *entry->pw_dir) return entry->pw_dir;
    return ".";
}

// The port is free again once the listener closes; nothing holds it until opencode binds it.
Result<int> free_port() {
    auto failed = [](int error) { return fail(fmt::format("no hay puertos libres: {}", base::system_text(error))); };
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return failed(errno);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        int error = errno;
        ::close(fd);
        return failed(error);
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

// Each path in double quotes with quotes and backslashes escaped, in square brackets.
std::string quoted_list(std::vector<std::string> const& paths) {
    std::string out = "[";
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (i) out += ", ";
        out += '"';
        for (char c : base::lossy_utf8(paths[i])) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + "]";
}

std::string option_text(std::optional<int> value) {
    return value ? fmt::format("Some({})", *value) : std::string("None");
}

bool exists(std::string const& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

bool is_folder(std::string const& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The output task of one start: logs opencode's lines and, at its end, clears the child and then the
// server slot (one at a time), so that the next ensure_server starts a new process.
std::function<void(proc::OutputEvent const&)> forward_opencode_output(std::weak_ptr<ServerState> weak, std::uint64_t start,
                                                                      opencode::ServerInfo info) {
    return [weak = std::move(weak), start, info = std::move(info)](proc::OutputEvent const& event) {
        using Kind = proc::OutputEvent::Kind;
        if (event.kind == Kind::stdout_line) {
            logging::info(logging::Target::CORE, "[opencode] {}", base::lossy_utf8(event.line));
            return;
        }
        if (event.kind == Kind::stderr_line) {
            logging::warn(logging::Target::CORE, "[opencode] {}", base::lossy_utf8(event.line));
            return;
        }
        logging::warn(logging::Target::CORE, "[opencode] terminado: TerminatedPayload {{ code: {}, signal: {} }}",
                      option_text(event.exit.code), option_text(event.exit.signal));
        auto state = weak.lock();
        if (!state) return;
        auto ended = state->child.with([&](RunningChild& child) {
            return child.start == start ? std::move(child.process) : nullptr;
        });
        {
            std::lock_guard lock(state->server_mutex);
            if (state->server && state->server->url == info.url && state->server->password == info.password)
                state->server.reset();
        }
        // This runs on the process's own reader thread, which must not destroy it.
        if (ended) proc::run_blocking([ended = std::shared_ptr<proc::Supervised>(std::move(ended))] {});
    };
}

// Called with the server slot locked.
Result<opencode::ServerInfo> start_server(std::shared_ptr<ServerState> const& state, Result<std::string> const& folder,
                                          std::optional<std::string> const& config_content) {
    auto cwd = home_folder();
    auto port = free_port();
    if (!port) return fail(port.error());
    auto password = base::new_id();
    if (!folder) return fail(folder.error());
    auto candidates = opencode_candidates(*folder);
    std::string const* program = nullptr;
    for (auto const& candidate : candidates) {
        if (exists(candidate)) {
            program = &candidate;
            break;
        }
    }
    if (!program) return fail(fmt::format("no encontré el binario de opencode junto al exe: {}", quoted_list(candidates)));

    proc::SpawnOptions options;
    options.program = *program;
    // Loopback only whatever the version's default; the main window's origin may call it.
    options.args = {"serve", "--port", std::to_string(*port), "--hostname", "127.0.0.1", "--cors",
                    std::string(MAIN_WINDOW_ORIGIN)};
    options.cwd = cwd;
    options.env = {{"OPENCODE_SERVER_USERNAME", std::string(USERNAME)}, {"OPENCODE_SERVER_PASSWORD", password}};
    // Desktop control's MCP entries and skills folder, built anew at every start.
    if (config_content) options.env.emplace_back("OPENCODE_CONFIG_CONTENT", *config_content);
    options.die_with_parent = true;

    opencode::ServerInfo info{fmt::format("http://127.0.0.1:{}", *port), std::string(USERNAME), password, ""};
    auto start = g_starts.fetch_add(1) + 1;
    auto child = proc::Supervised::start(options, forward_opencode_output(state, start, info));
    if (!child) return fail(fmt::format("no se pudo iniciar opencode: {}", child.error()));
    auto stale = state->child.with([&](RunningChild& slot) {
        auto previous = std::move(slot.process);
        slot = RunningChild{start, std::move(*child)};
        return previous;
    });
    stale.reset();
    state->server = info;
    return info;
}

} // namespace

std::vector<std::string> opencode_candidates(std::string const& program_folder) {
    std::string base = program_folder.ends_with('/') ? program_folder : program_folder + "/";
    return {base + "opencode", base + "binaries/opencode", base + "opencode-x86_64-unknown-linux-gnu",
            base + "binaries/opencode-x86_64-unknown-linux-gnu"};
}

Result<std::string> program_folder() {
    std::string buffer(4096, '\0');
    auto length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return fail(fmt::format("current_exe falló: {}", base::system_text(errno)));
    buffer.resize(static_cast<std::size_t>(length));
    auto slash = buffer.rfind('/');
    if (slash == std::string::npos) return fail("no se pudo resolver la carpeta del exe");
    return slash == 0 ? std::string("/") : buffer.substr(0, slash);
}

Result<opencode::ServerInfo> ensure_server(framework::AppHandle app) { return ensure_server(app, program_folder()); }

Result<opencode::ServerInfo> ensure_server(framework::AppHandle app, Result<std::string> const& folder) {
    auto state = app.state<ServerState>();
    if (!state) return fail("el servidor de opencode todavía no está listo");
    opencode::ServerInfo record;
    {
        // Held across the whole start: concurrent callers wait and share the one process.
        std::lock_guard lock(state->server_mutex);
        if (state->server) {
            record = *state->server;
        } else {
            auto desktop_state = app.state<desktop::DesktopState>();
            auto started = start_server(state, folder, desktop::opencode_config(desktop_state.get()));
            if (!started) return fail(started.error());
            record = *started;
        }
    }
    record.worktree = state->worktree.with([&](std::optional<std::string>& worktree) {
        if (!worktree) {
            worktree = std::string();
            for (auto const& project : load_recent_projects(app)) {
                if (is_folder(project)) {
                    worktree = project;
                    break;
                }
            }
        }
        return *worktree;
    });
    return record;
}

Result<opencode::ServerInfo> set_server_worktree(framework::AppHandle app, std::string const& path) {
    if (!is_folder(path)) return fail(fmt::format("la carpeta no existe: {}", path));
    remember_project(app, path);
    if (auto state = app.state<ServerState>()) state->worktree.with([&](std::optional<std::string>& worktree) { worktree = path; });
    return ensure_server(app);
}

void stop_server(framework::AppHandle app) {
    auto state = app.state<ServerState>();
    if (!state) return;
    auto child = state->child.with([](RunningChild& slot) { return std::move(slot.process); });
    if (!child) return;
    child->kill();
    child.reset();
}

} // namespace core
