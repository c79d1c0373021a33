#include "framework/plugins/autostart.h"

#include "base/text.h"
#include "framework/command.h"
#include "framework/plugins/plugins.h"
#include "fs/atomic.h"

#include <fmt/core.h>
#include <glib.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <system_error>

namespace framework::autostart {
namespace {

struct AutostartState {
    std::vector<std::string> args;
};

std::string home_folder() {
    if (char const* home = std::getenv("HOME"); home && *home) return home;
    if (auto* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return "/";
}

// An argument of the Exec key: quoted when it holds a reserved character, with the four characters
// that stay special inside quotes escaped, and "%" doubled so no field code is read into it.
std::string exec_argument(std::string_view arg) {
    constexpr std::string_view RESERVED = " \t\n\"'\\><~|&;$*?#`()";
    std::string out;
    bool quote = arg.empty() || arg.find_first_of(RESERVED) != std::string_view::npos;
    if (quote) out += '"';
    for (char c : arg) {
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
        out += c;
        if (c == '%') out += '%';
    }
    if (quote) out += '"';
    return out;
}

// The key file's own escaping of a string value, applied after the Exec quoting.
std::string key_file_string(std::string_view value) {
    std::string out;
    for (char c : value) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

Result<std::string> program_path() {
    std::string buffer(4096, '\0');
    auto length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return fail(fmt::format("No se encontró la ruta del programa: {}", base::system_text(errno)));
    buffer.resize(static_cast<std::size_t>(length));
    return buffer;
}

} // namespace

std::string entry_path(std::string_view identifier) {
    std::string config;
    if (char const* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') config = xdg;
    else config = home_folder() + "/.config";
    return fmt::format("{}/autostart/{}.desktop", config, identifier);
}

std::string desktop_entry(std::string_view name, std::string_view program, std::vector<std::string> const& args) {
    std::string exec = exec_argument(program);
    for (auto const& arg : args) exec += " " + exec_argument(arg);
    return fmt::format("[Desktop Entry]\n"
                       "Type=Application\n"
                       "Version=1.0\n"
                       "Name={}\n"
                       "Exec={}\n"
                       "StartupNotify=false\n"
                       "Terminal=false\n"
                       "X-GNOME-Autostart-enabled=true\n",
                       key_file_string(name), key_file_string(exec));
}

Result<bool> is_enabled(AppHandle app) {
    auto path = entry_path(app.config().identifier);
    struct stat info{};
    if (::lstat(path.c_str(), &info) == 0) return true;
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return fail(fmt::format("No se pudo revisar {}: {}", path, base::system_text(errno)));
}

Status enable(AppHandle app) {
    auto state = app.state<AutostartState>();
    if (!state) return fail("El inicio con la sesión no está disponible");
    auto program = program_path();
    if (!program) return fail(program.error());
    auto const& config = app.config();
    auto path = entry_path(config.identifier);
    auto folder = path.substr(0, path.rfind('/'));
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0)
        return fail(fmt::format("No se pudo crear la carpeta {}: {}", folder, base::system_text(errno)));
    auto text = desktop_entry(config.title.empty() ? config.product_name : config.title, *program, state->args);
    return fs::replace_file(path, text, 0600);
}

Status disable(AppHandle app) {
    auto path = entry_path(app.config().identifier);
    if (::unlink(path.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR) return {};
    return fail(fmt::format("No se pudo borrar {}: {}", path, base::system_text(errno)));
}

} // namespace framework::autostart

namespace framework::plugins {

void register_autostart(Builder& builder, std::vector<std::string> args) {
    builder.handle().manage(std::make_shared<autostart::AutostartState>(autostart::AutostartState{std::move(args)}));
    auto done = [](Responder const& responder, Status const& status) {
        if (status) responder.resolve(nullptr);
        else responder.reject(status.error());
    };
    builder.plugin_operation("autostart", "enable", [done](CommandCall const& call, Responder r) { done(r, autostart::enable(call.app())); });
    builder.plugin_operation("autostart", "disable", [done](CommandCall const& call, Responder r) { done(r, autostart::disable(call.app())); });
    builder.plugin_operation("autostart", "is_enabled", [](CommandCall const& call, Responder r) {
        auto enabled = autostart::is_enabled(call.app());
        if (enabled) r.resolve(*enabled);
        else r.reject(enabled.error());
    });
}

} // namespace framework::plugins
