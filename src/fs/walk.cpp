#include "fs/walk.h"

#include "fs/detail/ignore_stack.h"
#include "fs/fs.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs {
namespace {

struct Item {
    std::string name;
    unsigned char type; // d_type
};

struct Listing {
    std::vector<Item> items;
    bool has_git = false;
    bool has_gitignore = false;
    bool has_ignore = false;
};

enum class Links { stay, follow };

// Lists a folder, by default without following a link in its last component; nothing when it can't be read.
std::optional<Listing> list_folder(std::string const& path, Links links = Links::stay) {
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (links == Links::stay ? O_NOFOLLOW : 0);
    int fd = ::open(path.empty() ? "." : path.c_str(), flags);
    if (fd < 0) return std::nullopt;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return std::nullopt;
    }
    Listing listing;
    while (dirent* entry = readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (name == ".git") listing.has_git = true;
        if (name == ".gitignore") listing.has_gitignore = true;
        if (name == ".ignore") listing.has_ignore = true;
        listing.items.push_back({std::string(name), entry->d_type});
    }
    closedir(dir);
    return listing;
}

EntryKind kind_of_mode(mode_t mode) {
    if (S_ISREG(mode)) return EntryKind::file;
    if (S_ISDIR(mode)) return EntryKind::dir;
    if (S_ISLNK(mode)) return EntryKind::link;
    return EntryKind::other;
}

// What a link names; a link that does not resolve stays a link.
EntryKind followed(std::string const& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return EntryKind::link;
    return kind_of_mode(status.st_mode);
}

std::optional<EntryKind> kind_of(std::string const& path, unsigned char type) {
    switch (type) {
    case DT_REG: return EntryKind::file;
    case DT_DIR: return EntryKind::dir;
    case DT_LNK: return EntryKind::link;
    case DT_UNKNOWN: break;
    default: return EntryKind::other;
    }
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) return std::nullopt;
    return kind_of_mode(status.st_mode);
}

std::string real_path_of(std::string const& root) {
    char* resolved = realpath(root.c_str(), nullptr);
    if (!resolved) return root;
    std::string out = resolved;
    std::free(resolved);
    return out;
}

struct Level {
    std::string relative; // "" for the root
    std::vector<Item> items;
    std::size_t next = 0;
    std::size_t depth = 0;
};

} // namespace

bool tree_filter(WalkEntry const& entry) {
    if (entry.name == ".git") return false;
    return !(entry.kind == EntryKind::dir && is_heavy_name(entry.name));
}

void walk(std::string const& root, WalkOptions const& options, std::function<bool(WalkEntry const&)> const& visit) {
    auto root_listing = list_folder(root);
    if (!root_listing) {
        // The root itself may be a link to a folder: the walk starts through it.
        struct stat status {};
        if (::stat(root.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return;
        std::string resolved = real_path_of(root);
        root_listing = list_folder(resolved);
        if (!root_listing) return;
    }
    std::string const prefix = root.empty() || root.back() == '/' ? root : root + "/";
    std::string const real_root = real_path_of(root);
    std::string const real_prefix = real_root.back() == '/' ? real_root : real_root + "/";

    std::optional<detail::IgnoreStack> rules;
    if (options.ignore_files) {
        rules.emplace(real_root);
        rules->push(real_root, root_listing->has_git, root_listing->has_gitignore, root_listing->has_ignore);
    }
    std::vector<Level> levels;
    levels.push_back({"", std::move(root_listing->items), 0, 1});

    std::string relative, path;
    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.next == level.items.size()) {
            levels.pop_back();
            if (rules) rules->pop();
            continue;
        }
        Item const item = std::move(level.items[level.next++]);
        std::size_t const depth = level.depth;
        relative = level.relative.empty() ? item.name : level.relative + "/" + item.name;
        path = prefix + relative;
        if (path.size() >= PATH_MAX) continue;
        auto kind = kind_of(path, item.type);
        if (!kind) continue;
        if (*kind == EntryKind::link && options.follow_links) kind = followed(path);

        WalkEntry entry{path, relative, std::string_view(relative).substr(relative.size() - item.name.size()), *kind, depth};
        if (options.filter && !options.filter(entry)) continue;
        bool const is_dir = *kind == EntryKind::dir;
        auto verdict = options.override_verdict ? options.override_verdict(entry) : ignore::Match::none;
        if (verdict == ignore::Match::ignored) continue;
        if (verdict == ignore::Match::none && rules && rules->ignored(real_prefix + relative, is_dir)) continue;
        if (!visit(entry)) return;
        if (!is_dir) continue;

        auto listing = list_folder(path, options.follow_links ? Links::follow : Links::stay);
        if (!listing) continue;
        if (rules) rules->push(real_prefix + relative, listing->has_git, listing->has_gitignore, listing->has_ignore);
        levels.push_back({relative, std::move(listing->items), 0, depth + 1});
    }
}

} // namespace fs
