#include "fs/fs.h"

#include "base/path_text.h"
#include "base/text.h"
#include "fs/describe.h"

#include <fmt/core.h>
#include "base/base64.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace fs {
namespace {

constexpr std::uint64_t TEXT_LIMIT = 10 * 1024 * 1024;
constexpr std::uint64_t PREVIEW_LIMIT = 20 * 1024 * 1024;
constexpr std::size_t BINARY_PROBE = 8000;

bool is_folder(std::string const& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

// A name on disk that is not UTF-8 reaches the page with U+FFFD in it, and no path built from that form
// names the entry: say so, rather than that it does not exist.
constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

std::string missing_text(std::string_view what, std::string const& path) {
    if (path.find(REPLACEMENT) != std::string::npos)
        return fmt::format("el nombre no es UTF-8 válido y no se puede mostrar, así que no se puede abrir desde acá "
                           "(renombralo desde una terminal): {}",
                           path);
    return fmt::format("{}: {}", what, path);
}

std::string too_big_text(std::uint64_t size) {
    return fmt::format("archivo demasiado grande para abrir ({:.1f} MB)", static_cast<double>(size) / 1048576.0);
}

} // namespace

std::vector<std::string_view> const& heavy_names() {
    static std::vector<std::string_view> const names{"node_modules", "target", "dist",    "build", ".next", ".turbo",
                                                     ".venv",        "venv",   ".gradle", "out",   "__pycache__", "coverage"};
    return names;
}

bool is_heavy_name(std::string_view name) {
    auto const& names = heavy_names();
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::uint64_t mtime_ms(struct stat const& status) {
    if (status.st_mtim.tv_sec < 0) return 0;
    return static_cast<std::uint64_t>(status.st_mtim.tv_sec) * 1000 +
           static_cast<std::uint64_t>(status.st_mtim.tv_nsec) / 1'000'000;
}

Result<std::vector<FsEntry>> read_dir(std::string const& dir) {
    if (!is_folder(dir)) return fail(missing_text("la carpeta no existe", dir));
    std::unique_ptr<DIR, DirCloser> listing(opendir(dir.c_str()));
    if (!listing) return fail(fmt::format("no se pudo leer {}: {}", dir, base::system_text(errno)));
    int const dir_fd = dirfd(listing.get());
    bool const ends_with_slash = !dir.empty() && dir.back() == '/';

    struct Keyed {
        FsEntry entry;
        std::string key;
    };
    std::vector<Keyed> entries;
    while (dirent* item = readdir(listing.get())) {
        std::string_view name = item->d_name;
        if (name == "." || name == ".." || name == ".git") continue;
        struct stat own {};
        if (fstatat(dir_fd, item->d_name, &own, AT_SYMLINK_NOFOLLOW) != 0) continue;
        bool is_dir = S_ISDIR(own.st_mode);
        if (S_ISLNK(own.st_mode)) {
            struct stat target {};
            is_dir = fstatat(dir_fd, item->d_name, &target, 0) == 0 && S_ISDIR(target.st_mode);
        }
        FsEntry entry;
        entry.name = base::path_text(name);
        entry.path = base::path_text(ends_with_slash ? dir + std::string(name) : dir + "/" + std::string(name));
        entry.is_dir = is_dir;
        entry.heavy = is_dir && is_heavy_name(name);
        entry.size = is_dir ? 0 : static_cast<std::uint64_t>(own.st_size);
        std::string key = base::lower_case(name);
        entries.push_back({std::move(entry), std::move(key)});
    }
    std::stable_sort(entries.begin(), entries.end(), [](Keyed const& a, Keyed const& b) {
        if (a.entry.is_dir != b.entry.is_dir) return a.entry.is_dir;
        return a.key < b.key;
    });
    std::vector<FsEntry> out;
    out.reserve(entries.size());
    for (auto& keyed : entries) out.push_back(std::move(keyed.entry));
    return out;
}

namespace {

// What read_file and read_file_json share: the record with `content` still the bytes as read (past the
// byte-order mark), not yet checked for UTF-8.
Result<FileContent> read_text_bytes(std::string const& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return fail(missing_text("el archivo no existe", file));
    if (static_cast<std::uint64_t>(status.st_size) > TEXT_LIMIT) return fail(too_big_text(status.st_size));
    FileContent content;
    auto bytes = read_limited(file, TEXT_LIMIT, &status, content.content);
    if (!bytes) {
        if (bytes.error().too_big) return fail(too_big_text(bytes.error().size));
        if (bytes.error().metadata) return fail(fmt::format("metadata falló: {}", bytes.error().cause));
        return fail(fmt::format("no se pudo leer: {}", bytes.error().cause));
    }
    std::string& text = content.content;
    if (text.size() > 2 && std::string_view(text).substr(0, 3) == "\xEF\xBB\xBF") {
        text.erase(0, 3);
        content.bom = true;
    }
    if (std::string_view(text).substr(0, BINARY_PROBE).find('\0') != std::string_view::npos) return fail("binary");
    content.size = static_cast<std::uint64_t>(status.st_size);
    content.mtime = mtime_ms(status);
    return content;
}

} // namespace

Result<FileContent> read_file(std::string const& file) {
    auto content = read_text_bytes(file);
    if (content) content->content = base::lossy_utf8(content->content);
    return content;
}

Result<std::string> read_file_json(std::string const& file) {
    auto content = read_text_bytes(file);
    if (!content) return fail(content.error());
    // write_text's escaping replaces what is not UTF-8 on its way.
    return json::write_text(*content);
}

Result<std::string> read_base64(std::string const& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) {
        if (errno == ENOENT && file.find(REPLACEMENT) != std::string::npos) return fail(missing_text("", file));
        return fail(fmt::format("metadata falló: {}", base::system_text(errno)));
    }
    if (static_cast<std::uint64_t>(status.st_size) > PREVIEW_LIMIT) return fail("archivo demasiado grande para previsualizar");
    auto bytes = read_limited(file, PREVIEW_LIMIT, &status);
    if (!bytes) {
        if (bytes.error().too_big) return fail("archivo demasiado grande para previsualizar");
        if (bytes.error().metadata) return fail(fmt::format("metadata falló: {}", bytes.error().cause));
        return fail(fmt::format("no se pudo leer: {}", bytes.error().cause));
    }
    return base::base64(*bytes);
}

FileStat stat(std::string const& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) return {};
    FileStat out;
    out.exists = true;
    out.is_dir = S_ISDIR(status.st_mode);
    out.size = static_cast<std::uint64_t>(status.st_size);
    out.mtime = mtime_ms(status);
    return out;
}

} // namespace fs
