#include "fs/detail/paths.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs::detail {

int make_dirs(std::string const& path) {
    if (path.empty()) return 0;
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) return S_ISDIR(status.st_mode) ? 0 : EEXIST;
    std::size_t position = 0;
    while (position != std::string::npos) {
        position = path.find('/', position + 1);
        std::string part = path.substr(0, position);
        if (part.empty() || part.back() == '/') continue;
        if (::mkdir(part.c_str(), 0777) == 0) continue;
        int error = errno;
        if (error == EEXIST) {
            if (::stat(part.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) continue;
            return position == std::string::npos ? EEXIST : ENOTDIR;
        }
        return error;
    }
    return 0;
}

bool split_path(std::string const& path, std::string& folder, std::string& name) {
    std::size_t end = path.find_last_not_of('/');
    if (end == std::string::npos) return false;
    std::string trimmed = path.substr(0, end + 1);
    std::size_t slash = trimmed.rfind('/');
    if (slash == std::string::npos) {
        folder.clear();
        name = trimmed;
    } else {
        std::size_t folder_end = trimmed.find_last_not_of('/', slash);
        folder = folder_end == std::string::npos ? "/" : trimmed.substr(0, folder_end + 1);
        name = trimmed.substr(slash + 1);
    }
    if (name == "." || name == "..") name.clear();
    return true;
}

std::string resolve_links(std::string const& path) {
    std::string current = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat status {};
        if (lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return current;
        std::vector<char> buffer(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : 255) + 1);
        ssize_t length = readlink(current.c_str(), buffer.data(), buffer.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return current;
        std::string target(buffer.data(), static_cast<std::size_t>(length));
        if (target.starts_with('/')) {
            current = target;
        } else {
            std::string folder, name;
            split_path(current, folder, name);
            current = folder.empty() ? target : (folder == "/" ? "/" : folder + "/") + target;
        }
    }
    return current;
}

} // namespace fs::detail
