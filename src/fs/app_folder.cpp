#include "fs/app_folder.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs {
namespace {

std::optional<std::string> home_folder() {
    if (char const* home = std::getenv("HOME"); home && *home) return std::string(home);
    if (auto* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && *entry->pw_dir) return std::string(entry->pw_dir);
    return std::nullopt;
}

bool make_folders(std::string const& path) {
    for (std::size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/') continue;
        auto prefix = path.substr(0, at);
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

std::optional<std::string> app_folder_path(std::string_view identifier) {
    std::string data;
    if (char const* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
        data = xdg;
    } else {
        auto home = home_folder();
        if (!home) return std::nullopt;
        data = *home + "/.local/share";
    }
    while (data.size() > 1 && data.back() == '/') data.pop_back();
    return data + "/" + std::string(identifier);
}

std::optional<std::string> app_file(std::string_view identifier, std::string_view name) {
    auto folder = app_folder_path(identifier);
    if (!folder || !make_folders(*folder)) return std::nullopt;
    // A folder left readable by an older version would show the tokens in it to other users.
    struct stat info {};
    if (::stat(folder->c_str(), &info) == 0 && (info.st_mode & 077) != 0 && info.st_uid == ::getuid())
        ::chmod(folder->c_str(), info.st_mode & 0700);
    return *folder + "/" + std::string(name);
}

} // namespace fs
