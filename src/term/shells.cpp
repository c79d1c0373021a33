#include "proc/proc.h"
#include "term/term.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string_view>

namespace term {
namespace {

struct KnownShell {
    std::string_view id;
    std::string_view name;
};

// In the order listed after the login shell; sh last, as the fallback that is always there.
constexpr std::array<KnownShell, 5> KNOWN{{
    {"bash", "Bash"},
    {"zsh", "Zsh"},
    {"fish", "Fish"},
    {"pwsh", "PowerShell 7"},
    {"sh", "POSIX shell"},
}};

constexpr char const* FALLBACK_SH = "/bin/sh";

KnownShell const* known(std::string_view id) {
    for (auto const& shell : KNOWN)
        if (shell.id == id) return &shell;
    return nullptr;
}

bool is_executable_file(std::string const& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// $SHELL, else the user's passwd entry.
std::string login_shell() {
    if (char const* shell = std::getenv("SHELL"); shell && *shell) return shell;
    std::array<char, 4096> buffer{};
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_shell)
        return found->pw_shell;
    return {};
}

} // namespace

std::optional<std::string> find_on_path(std::string const& name) {
    // proc falls back to /bin:/usr/bin without PATH; a terminal's shell list does not.
    if (!std::getenv("PATH")) return std::nullopt;
    return proc::find_program(name);
}

std::vector<ShellInfo> list_shells() {
    std::vector<ShellInfo> shells;
    auto listed = [&](std::string_view id) {
        for (auto const& shell : shells)
            if (shell.id == id) return true;
        return false;
    };
    std::string login = login_shell();
    if (!login.empty() && login.starts_with('/')) {
        auto slash = login.rfind('/');
        if (auto const* shell = known(std::string_view(login).substr(slash + 1)); shell && is_executable_file(login))
            shells.push_back({std::string(shell->id), std::string(shell->name), login});
    }
    for (auto const& shell : KNOWN) {
        if (listed(shell.id)) continue;
        auto path = find_on_path(std::string(shell.id));
        if (!path && shell.id == "sh") path = FALLBACK_SH;
        if (path) shells.push_back({std::string(shell.id), std::string(shell.name), *path});
    }
    return shells;
}

Result<ShellCommand> shell_command(std::optional<std::string> const& id) {
    auto shells = list_shells();
    if (shells.empty()) return fail("no se encontró ningún shell");
    ShellInfo const* chosen = &shells.front();
    if (id) {
        for (auto const& shell : shells)
            if (shell.id == *id) chosen = &shell;
    }
    ShellCommand command{chosen->path, {}};
    if (chosen->id == "pwsh")
        command.args = {"-NoLogo", "-NoExit", "-Command",
                        "[Console]::InputEncoding=[Console]::OutputEncoding=[System.Text.Encoding]::UTF8"};
    else
        command.args = {"-i"};
    return command;
}

} // namespace term
