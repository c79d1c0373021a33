#include "desktop/win/texts.h"
#include "desktop/win/win.h"

#include "proc/proc.h"

#include <fmt/format.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <cerrno>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace desktop::win {
namespace {

struct ErrorOwner {
    GError* error = nullptr;
    ~ErrorOwner() {
        if (error) g_error_free(error);
    }
    int code() const { return error ? error->code : 0; }
};

Status open_failed(std::string_view target, int code) {
    return fail(fmt::format(fmt::runtime(text::OPEN_FAILED), target, code));
}

bool is_uri(std::string const& target) {
    char* scheme = g_uri_parse_scheme(target.c_str());
    bool found = scheme != nullptr;
    g_free(scheme);
    return found;
}

bool is_executable_file(std::string const& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

Result<std::vector<std::string>> split_arguments(std::string_view args, std::string_view target) {
    std::string text(args);
    if (text.find_first_not_of(" \t\n") == std::string::npos) return std::vector<std::string>{};
    // Quoting rules only: nothing is expanded or run.
    ErrorOwner error;
    gchar** argv = nullptr;
    if (!g_shell_parse_argv(text.c_str(), nullptr, &argv, &error.error)) return std::unexpected(open_failed(target, error.code()).error());
    std::vector<std::string> list;
    for (gchar** arg = argv; arg && *arg; ++arg) list.emplace_back(*arg);
    g_strfreev(argv);
    return list;
}

Status launch_default(std::string const& uri, std::string_view target) {
    ErrorOwner error;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error.error)) return open_failed(target, error.code());
    return {};
}

Status start_program(std::string const& path, std::vector<std::string> args, std::string_view target) {
    proc::SpawnOptions options;
    options.program = path;
    options.args = std::move(args);
    auto started = proc::start_detached(options);
    if (!started) return open_failed(target, started.error().error);
    return {};
}

GDesktopAppInfo* desktop_entry(std::string const& id) {
    if (id.find('/') != std::string::npos) return nullptr;
    GDesktopAppInfo* info = g_desktop_app_info_new(id.c_str());
    if (!info && !id.ends_with(".desktop")) info = g_desktop_app_info_new((id + ".desktop").c_str());
    return info;
}

std::string basename_of(std::string_view path) {
    auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The executable a desktop entry starts, as its Exec line names it.
std::optional<std::string> entry_program(std::string const& id) {
    GDesktopAppInfo* entry = desktop_entry(id);
    if (!entry) return std::nullopt;
    std::unique_ptr<GDesktopAppInfo, decltype(&g_object_unref)> owner(entry, g_object_unref);
    char const* executable = g_app_info_get_executable(G_APP_INFO(entry));
    if (!executable || !*executable) return std::nullopt;
    std::string name(executable);
    if (name.find('/') == std::string::npos) {
        if (auto found = proc::find_program(name)) return found;
    }
    return name;
}

} // namespace

std::vector<std::string> program_names(std::string_view target_view) {
    std::string target(target_view);
    std::vector<std::string> names{basename_of(target)};
    if (target.empty() || is_uri(target)) return names;
    bool has_slash = target.find('/') != std::string::npos;
    std::optional<std::string> program;
    if (has_slash) {
        program = target;
    } else if (!(program = proc::find_program(target))) {
        program = entry_program(target);
    }
    if (!program) return names;
    // Every hop of the chain: x-terminal-emulator -> /etc/alternatives/... -> the terminal itself.
    std::string path = *program;
    for (int hop = 0; hop < 40; ++hop) {
        names.push_back(basename_of(path));
        char buffer[4096];
        ssize_t length = readlink(path.c_str(), buffer, sizeof buffer - 1);
        if (length <= 0) break;
        std::string next(buffer, static_cast<std::size_t>(length));
        if (!next.starts_with('/')) {
            auto slash = path.rfind('/');
            next = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + next;
        }
        path = std::move(next);
    }
    return names;
}

Status shell_open(std::string_view target_view, std::string_view args) {
    std::string target(target_view);
    if (target.empty()) return open_failed(target, ENOENT);
    if (is_uri(target)) return launch_default(target, target);
    struct stat info {};
    bool exists = stat(target.c_str(), &info) == 0;
    bool has_slash = target.find('/') != std::string::npos;
    if (exists && !(has_slash && is_executable_file(target))) {
        GFile* file = g_file_new_for_path(target.c_str());
        char* uri = g_file_get_uri(file);
        g_object_unref(file);
        std::string uri_text = uri ? uri : "";
        g_free(uri);
        return launch_default(uri_text, target);
    }
    std::optional<std::string> program;
    if (has_slash) {
        if (exists) program = target;
    } else {
        program = proc::find_program(target);
    }
    if (program) {
        auto list = split_arguments(args, target);
        if (!list) return fail(list.error());
        return start_program(*program, std::move(*list), target);
    }
    if (GDesktopAppInfo* entry = desktop_entry(target)) {
        std::unique_ptr<GDesktopAppInfo, decltype(&g_object_unref)> owner(entry, g_object_unref);
        auto list = split_arguments(args, target);
        if (!list) return fail(list.error());
        GList* uris = nullptr;
        for (auto const& arg : *list) uris = g_list_append(uris, const_cast<char*>(arg.c_str()));
        ErrorOwner error;
        bool ok = g_app_info_launch_uris(G_APP_INFO(entry), uris, nullptr, &error.error);
        g_list_free(uris);
        if (!ok) return open_failed(target, error.code());
        return {};
    }
    return open_failed(target, ENOENT);
}

} // namespace desktop::win
