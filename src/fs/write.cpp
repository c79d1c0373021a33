// The save path lives here, not on fs::replace_file: a save needs the ".{name}.pellmorane-{uuid}.tmp"
// name, the in-place fallback when the rename is refused, its own texts and the fsync seam.
#include "base/id.h"
#include "base/text.h"
#include "fs/file_ops.h"
#include "fs/fs.h"

#include "fs/detail/paths.h"

#include <fmt/core.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace fs {
namespace {


constexpr std::string_view BOM = "\xEF\xBB\xBF";

std::string temp_name(std::string const& name) { return fmt::format(".{}.pellmorane-{}.tmp", name, base::new_id()); }

// 0 or the errno value of the first failed write.
int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t count = ::write(fd, bytes.data(), bytes.size());
        if (count < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return 0;
}

int write_content(int fd, std::string_view content, Bom bom) {
    if (bom == Bom::yes)
        if (int error = write_all(fd, BOM)) return error;
    return write_all(fd, content);
}

// A file system that can't flush (or has nothing to flush) is no reason to refuse the save.
bool sync_unsupported(int error) { return error == EINVAL || error == EROFS || error == ENOTSUP; }

// Writes the bytes straight into the target: 0 or the errno value.
int write_in_place(std::string const& target, std::string_view content, Bom bom, FileOps const& ops) {
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    int error = write_content(fd, content, bom);
    if (!error) {
        int sync_error = ops.sync(fd);
        if (sync_error && !sync_unsupported(sync_error)) error = sync_error;
    }
    if (::close(fd) != 0 && !error) error = errno;
    return error;
}

bool same_entry(struct stat const& a, struct stat const& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool differs_by_ascii_case_only(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

Status rename_failure(int error) { return fail(fmt::format("no se pudo renombrar: {}", base::system_text(error))); }

// The page sends resolved paths; a ".." left in one would put a new name somewhere its folder does not show.
bool climbs(std::string_view path) {
    for (std::size_t at = 0; at <= path.size();) {
        std::size_t end = path.find('/', at);
        if (end == std::string_view::npos) end = path.size();
        if (path.substr(at, end - at) == "..") return true;
        at = end + 1;
    }
    return false;
}

Status climbing(std::string const& path) { return fail(fmt::format("ruta inválida (sube con \"..\"): {}", path)); }

} // namespace

FileOps const& system_file_ops() {
    static FileOps const ops{[](int fd) { return ::fsync(fd) == 0 ? 0 : errno; }};
    return ops;
}

Result<std::uint64_t> write_file(std::string const& file, std::string_view content, Bom bom) {
    return write_file(file, content, bom, system_file_ops());
}

Result<std::uint64_t> write_file(std::string const& file, std::string_view content, Bom bom, FileOps const& ops) {
    std::string folder, name;
    if (!detail::split_path(file, folder, name)) return fail("ruta inválida");
    if (int error = detail::make_dirs(folder)) return fail(fmt::format("no se pudo crear la carpeta: {}", base::system_text(error)));

    // A link is saved through: its final target is replaced, the link itself stays.
    std::string const target = detail::resolve_links(file);
    if (target != file) {
        if (!detail::split_path(target, folder, name)) return fail("ruta inválida");
        if (int error = detail::make_dirs(folder)) return fail(fmt::format("no se pudo crear la carpeta: {}", base::system_text(error)));
    }
    std::string const temp = (folder.empty() ? "" : folder == "/" ? "/" : folder + "/") + temp_name(name);

    struct stat existing {};
    bool const keep_mode = lstat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
    // A new file gets 0666 less the umask; an existing one's mode is set before any byte is written.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, keep_mode ? 0600 : 0666);
    if (fd < 0) return fail(fmt::format("no se pudo escribir: {}", base::system_text(errno)));
    auto give_up = [&](int error) -> Result<std::uint64_t> {
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        return fail(fmt::format("no se pudo escribir: {}", base::system_text(error)));
    };
    if (keep_mode) {
        struct stat created {};
        if (fstat(fd, &created) == 0 && (created.st_uid != existing.st_uid || created.st_gid != existing.st_gid))
            if (fchown(fd, existing.st_uid, existing.st_gid) != 0) {} // refused unless permitted: the saver's owner stays
        if (fchmod(fd, existing.st_mode & 07777) != 0) {}
    }
    if (int error = write_content(fd, content, bom)) return give_up(error);
    if (int error = ops.sync(fd); error && !sync_unsupported(error)) return give_up(error);
    int const closed = ::close(fd);
    fd = -1;
    if (closed != 0) return give_up(errno);

    if (::rename(temp.c_str(), target.c_str()) != 0) {
        int const rename_error = errno;
        int const write_error = write_in_place(target, content, bom, ops);
        ::unlink(temp.c_str());
        if (write_error)
            return fail(fmt::format("no se pudo guardar ({} / {})", base::system_text(rename_error), base::system_text(write_error)));
    }
    struct stat saved {};
    if (::stat(file.c_str(), &saved) != 0) return std::uint64_t{0};
    return mtime_ms(saved);
}

Status create_file(std::string const& file) {
    if (climbs(file)) return climbing(file);
    struct stat status {};
    if (::stat(file.c_str(), &status) == 0) return fail(fmt::format("ya existe: {}", file));
    std::string folder, name;
    if (detail::split_path(file, folder, name))
        if (int error = detail::make_dirs(folder)) return fail(fmt::format("no se pudo crear la carpeta: {}", base::system_text(error)));
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EEXIST) return fail(fmt::format("ya existe: {}", file));
        return fail(fmt::format("no se pudo crear: {}", base::system_text(errno)));
    }
    ::close(fd);
    return {};
}

Status create_dir(std::string const& dir) {
    if (climbs(dir)) return climbing(dir);
    if (int error = detail::make_dirs(dir)) return fail(fmt::format("no se pudo crear la carpeta: {}", base::system_text(error)));
    return {};
}

Status rename(std::string const& from, std::string const& to) {
    if (climbs(to)) return climbing(to);
    struct stat to_status {}, from_status {};
    bool const to_exists = ::stat(to.c_str(), &to_status) == 0 || lstat(to.c_str(), &to_status) == 0;
    bool same_file = false;
    if (to_exists) {
        // Only a change of letter case of one and the same entry may land on an existing name.
        same_file = differs_by_ascii_case_only(from, to) && lstat(from.c_str(), &from_status) == 0 &&
                    lstat(to.c_str(), &to_status) == 0 && same_entry(from_status, to_status);
        if (!same_file) return fail(fmt::format("ya existe: {}", to));
    }
    std::string folder, name;
    if (detail::split_path(to, folder, name))
        if (int error = detail::make_dirs(folder)) return fail(fmt::format("no se pudo crear la carpeta: {}", base::system_text(error)));

    if (same_file) {
        if (::rename(from.c_str(), to.c_str()) != 0) return rename_failure(errno);
        return {};
    }
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    int const error = errno;
    if (error == EEXIST) return fail(fmt::format("ya existe: {}", to));
    if (error != EINVAL && error != ENOSYS) return rename_failure(error);

    // The file system refuses RENAME_NOREPLACE: a file is linked under the new name (which fails on an
    // existing name) and unlinked; a folder, or a file system without hard links, gets a checked rename.
    if (lstat(from.c_str(), &from_status) != 0) return rename_failure(errno);
    if (!S_ISDIR(from_status.st_mode)) {
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return {};
        }
        if (errno == EEXIST) return fail(fmt::format("ya existe: {}", to));
        if (errno != EPERM && errno != ENOTSUP && errno != EMLINK) return rename_failure(errno);
    }
    if (lstat(to.c_str(), &to_status) == 0) return fail(fmt::format("ya existe: {}", to));
    if (::rename(from.c_str(), to.c_str()) != 0) return rename_failure(errno);
    return {};
}

} // namespace fs
