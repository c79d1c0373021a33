#include "fs/atomic.h"

#include "base/text.h"
#include "fs/fs.h"

#include <fmt/core.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs {
namespace {

// Between the name and the writer: ".<name>.tmp-<writer>-<count>".
constexpr std::string_view TEMPORARY_MARK = ".tmp-";

std::string folder_of(std::string const& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string name_of(std::string const& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

Status write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(base::system_text(errno));
        }
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Opens a new temporary file beside the target; the name is unique within the process and O_EXCL
// guards against other processes.
Result<std::pair<int, std::string>> open_temporary(std::string const& path, mode_t mode) {
    static std::atomic<unsigned> counter{0};
    auto folder = folder_of(path);
    auto name = name_of(path);
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto temporary = folder + "/" + temporary_name(name, ::getpid(), counter.fetch_add(1));
        int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) return std::pair{fd, temporary};
        if (errno != EEXIST) return fail(base::system_text(errno));
    }
    return fail(base::system_text(EEXIST));
}

void sync_folder(std::string const& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    // The rename is already visible; this only hastens its durability.
    ::fsync(fd);
    ::close(fd);
}

} // namespace

std::string temporary_name(std::string_view name, pid_t writer, unsigned count) {
    return fmt::format(".{}{}{}-{}", name, TEMPORARY_MARK, writer, count);
}

std::optional<pid_t> temporary_writer(std::string_view file_name) {
    auto digits = [](std::string_view text) {
        return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (!file_name.starts_with('.')) return std::nullopt;
    auto mark = file_name.rfind(TEMPORARY_MARK);
    if (mark == std::string_view::npos || mark < 2) return std::nullopt;
    auto tail = file_name.substr(mark + TEMPORARY_MARK.size());
    auto dash = tail.find('-');
    if (dash == std::string_view::npos || !digits(tail.substr(0, dash)) || !digits(tail.substr(dash + 1)))
        return std::nullopt;
    // A number no process can have still names a leftover: 0 stands for it.
    pid_t writer = 0;
    for (char digit : tail.substr(0, dash)) {
        if (writer > (INT_MAX - (digit - '0')) / 10) return 0;
        writer = writer * 10 + (digit - '0');
    }
    return writer;
}

Status replace_file(std::string const& path, std::string_view content, mode_t mode) {
    auto failed = [&](std::string const& cause) { return fail(fmt::format("no se pudo escribir {}: {}", path, cause)); };
    auto opened = open_temporary(path, mode);
    if (!opened) return failed(opened.error());
    auto [fd, temporary] = *opened;
    auto abandon = [&, fd = fd, temporary = temporary](std::string const& cause) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return failed(cause);
    };
    // The umask may have narrowed the mode, and a wider one is never wanted.
    if (::fchmod(fd, mode) != 0) return abandon(base::system_text(errno));
    if (auto written = write_all(fd, content); !written) return abandon(written.error());
    if (::fsync(fd) != 0) return abandon(base::system_text(errno));
    if (::close(fd) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        return failed(base::system_text(error));
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        return failed(base::system_text(error));
    }
    sync_folder(folder_of(path));
    return {};
}

namespace {

// A file kept aside may still hold a token or a key, whatever mode it had.
void restrict_to_owner(std::string const& path) { ::chmod(path.c_str(), SETTINGS_MODE); }

} // namespace

Status remove_settings(std::string const& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return fail(fmt::format("no se pudo borrar {}: {}", path, base::system_text(errno)));
    sync_folder(folder_of(path));
    return {};
}

namespace {

// Whether `pid` is a running process other than this one; one that can't be signalled still runs.
bool another_process_runs(pid_t pid) {
    if (pid <= 0 || pid == ::getpid()) return false;
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

} // namespace

Leftovers remove_leftover_temporaries(std::string const& folder) {
    Leftovers result;
    DIR* listing = ::opendir(folder.c_str());
    if (!listing) {
        if (errno != ENOENT)
            result.failures.push_back(fmt::format("no se pudo leer {}: {}", folder, base::system_text(errno)));
        return result;
    }
    std::vector<std::string> names;
    while (auto* entry = ::readdir(listing)) {
        auto writer = temporary_writer(entry->d_name);
        if (writer && !another_process_runs(*writer)) names.emplace_back(entry->d_name);
    }
    ::closedir(listing);
    for (auto const& name : names) {
        auto path = folder + "/" + name;
        // Only what replace_file makes: a regular file, never a link or a folder that happens to match.
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        if (::unlink(path.c_str()) == 0) result.removed.push_back(name);
        else if (errno != ENOENT)
            result.failures.push_back(fmt::format("no se pudo borrar {}: {}", path, base::system_text(errno)));
    }
    if (!result.removed.empty()) sync_folder(folder);
    return result;
}

Result<std::string> keep_aside(std::string const& path) {
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
    auto base = fmt::format("{}.broken-{}", path, now.count());
    for (int n = 1; n < 1000; ++n) {
        auto target = n == 1 ? base : fmt::format("{}-{}", base, n);
        // link + unlink rather than rename, so an earlier aside file with that name is never replaced.
        if (::link(path.c_str(), target.c_str()) == 0) {
            if (::unlink(path.c_str()) != 0) {
                int error = errno;
                ::unlink(target.c_str());
                return fail(fmt::format("no se pudo apartar {}: {}", path, base::system_text(error)));
            }
            restrict_to_owner(target);
            return target;
        }
        if (errno == EEXIST) continue;
        if (errno != EPERM && errno != EXDEV && errno != EMLINK && errno != ENOTSUP) {
            return fail(fmt::format("no se pudo apartar {}: {}", path, base::system_text(errno)));
        }
        // File systems without hard links: fall back to a rename after checking the name is free.
        struct stat info {};
        if (::lstat(target.c_str(), &info) == 0) continue;
        if (::rename(path.c_str(), target.c_str()) != 0)
            return fail(fmt::format("no se pudo apartar {}: {}", path, base::system_text(errno)));
        restrict_to_owner(target);
        return target;
    }
    return fail(fmt::format("no se pudo apartar {}: {}", path, base::system_text(EEXIST)));
}

std::optional<std::string> read_settings(std::string const& path) {
    auto text = read_limited(path, SETTINGS_FILE_LIMIT, nullptr);
    if (!text) return std::nullopt;
    return std::move(*text);
}

} // namespace fs
