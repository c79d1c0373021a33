#include "git/detail/walks.h"

#include "base/text.h"
#include "fs/fs.h"
#include "git/detail/invoke.h"
#include "git/detail/lines.h"
#include "proc/proc.h"

#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace git::detail {
namespace {

using Clock = std::chrono::steady_clock;

// Commits read past the furthest page asked for: the next pages are there before the user asks.
constexpr std::size_t READ_AHEAD = 900;
constexpr std::size_t KEPT_WALKS = 4;
// A walk nobody asked for since is dropped (its git child, paused on a full pipe, ends with it).
constexpr auto IDLE_WALK = std::chrono::minutes(5);
constexpr char RECORD_END = '\x1e';
// HEAD holds "ref: " and a ref name, or a commit id.
constexpr std::uint64_t HEAD_FILE_LIMIT = 64 * 1024;

struct GitDirs {
    std::string git_dir;
    std::string common_dir; // another for a linked worktree
};

struct Walk {
    std::string folder;
    bool all = false;
    GitDirs dirs;
    std::string token; // storage_token() when the walk began

    std::mutex mutex; // the fields below
    std::unique_ptr<proc::Reader> reader; // null once the output has ended
    std::string pending;                  // read, not yet cut into records
    std::vector<CommitInfo> commits;
    std::optional<std::string> error;
    std::size_t ahead_to = 0; // what the read-ahead reads up to
    bool reading_ahead = false;
};

struct Kept {
    std::shared_ptr<Walk> walk;
    Clock::time_point used;
};

// Never destroyed: a read-ahead may still run while the program ends.
std::mutex& kept_mutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}
std::vector<Kept>& kept() {
    static auto* walks = new std::vector<Kept>;
    return *walks;
}

std::optional<GitDirs> git_dirs_of(std::string const& folder) {
    auto dirs = query_git(folder, {"rev-parse", "--absolute-git-dir", "--path-format=absolute", "--git-common-dir"});
    if (!dirs) return std::nullopt;
    auto lines = split_lines(base::trim(*dirs));
    if (lines.size() != 2) return std::nullopt;
    return GitDirs{std::string(lines[0]), std::string(lines[1])};
}

// Each file below the folder `fd` (closed here) with its inode, size and modification time, and each folder
// with its modification time.
void add_tree(int fd, std::string const& name, std::string& token) {
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return;
    }
    struct stat info {};
    if (fstat(fd, &info) == 0) fmt::format_to(std::back_inserter(token), "{}/ {}.{}\n", name, info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
    while (dirent* entry = readdir(dir)) {
        std::string_view const entry_name = entry->d_name;
        if (entry_name == "." || entry_name == "..") continue;
        struct stat file {};
        bool folder = entry->d_type == DT_DIR;
        if (!folder) {
            if (fstatat(fd, entry->d_name, &file, AT_SYMLINK_NOFOLLOW) != 0) continue;
            folder = S_ISDIR(file.st_mode); // a file system that gives no types
        }
        if (!folder) {
            fmt::format_to(std::back_inserter(token), "{}/{} {} {} {}.{}\n", name, entry_name, file.st_ino, file.st_size,
                           file.st_mtim.tv_sec, file.st_mtim.tv_nsec);
        } else if (int sub = openat(fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); sub >= 0) {
            add_tree(sub, name + "/" + entry->d_name, token);
        }
    }
    closedir(dir);
}

// What the walk's history depends on besides the commits themselves, which never change: every file of
// the ref storage (loose refs, packed-refs, a reftable's tables) and HEAD's text. Git writes a ref by
// renaming a new file over the old one, so a moved ref shows here by its new inode even within one tick
// of the file system's clock. Read in a tenth of the time that reading the refs through git takes (50 ms
// with 1,500 branches); refs rewritten with the same targets (packed, say) cost one walk anew.
std::string storage_token(GitDirs const& dirs) {
    std::string token;
    for (auto const* dir : {&dirs.common_dir, &dirs.git_dir}) {
        for (auto const* area : {"/refs", "/reftable"}) {
            auto const root = *dir + area;
            if (int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) add_tree(fd, root, token);
        }
        struct stat packed {};
        if (stat((*dir + "/packed-refs").c_str(), &packed) == 0)
            fmt::format_to(std::back_inserter(token), "packed-refs {} {} {}.{}\n", packed.st_ino, packed.st_size,
                           packed.st_mtim.tv_sec, packed.st_mtim.tv_nsec);
        if (dirs.git_dir == dirs.common_dir) break;
    }
    struct stat status {};
    if (auto head = fs::read_limited(dirs.git_dir + "/HEAD", HEAD_FILE_LIMIT, &status)) return token + "HEAD " + *head;
    // Missing, or far longer than any ref name: the file's identity still shows when it is replaced.
    return token + fmt::format("HEAD unread {} {} {}.{}\n", status.st_ino, status.st_size, status.st_mtim.tv_sec,
                               status.st_mtim.tv_nsec);
}

// The complete records of `pending`; at the end of output, the rest too.
void cut_records(Walk& walk, bool at_end) {
    std::string_view text = walk.pending;
    std::size_t start = 0;
    for (auto end = text.find(RECORD_END); end != std::string_view::npos; end = text.find(RECORD_END, start)) {
        if (auto commit = parse_commit_record(base::lossy_utf8(text.substr(start, end - start))))
            walk.commits.push_back(std::move(*commit));
        start = end + 1;
    }
    if (at_end) {
        if (auto commit = parse_commit_record(base::lossy_utf8(text.substr(start)))) walk.commits.push_back(std::move(*commit));
        start = text.size();
    }
    walk.pending.erase(0, start);
}

// Reads on until `count` commits are held or the output has ended; with the walk's lock held.
void read_until(Walk& walk, std::size_t count) {
    while (walk.reader && walk.commits.size() < count) {
        auto more = walk.reader->read(walk.pending);
        if (more && *more) {
            cut_records(walk, false);
            continue;
        }
        if (!more) walk.error = more.error();
        else if (auto done = walk.reader->finish(); !done) walk.error = done.error();
        cut_records(walk, true);
        walk.reader.reset();
    }
}

void forget(std::shared_ptr<Walk> const& walk) {
    std::lock_guard lock(kept_mutex());
    std::erase_if(kept(), [&](Kept const& k) { return k.walk == walk; });
}

// The kept walk of the folder and kind when its refs still match, else a new one in its place; nothing
// when the refs can't be read.
std::optional<Result<std::shared_ptr<Walk>>> walk_for(std::string const& folder, bool all) {
    std::shared_ptr<Walk> found;
    {
        std::lock_guard lock(kept_mutex());
        auto const now = Clock::now();
        std::erase_if(kept(), [&](Kept const& k) { return now - k.used > IDLE_WALK; });
        for (auto& k : kept()) {
            if (k.walk->folder == folder && k.walk->all == all) {
                k.used = now;
                found = k.walk;
            }
        }
    }
    GitDirs dirs;
    if (found) dirs = found->dirs;
    else if (auto read = git_dirs_of(folder)) dirs = std::move(*read);
    else return std::nullopt;
    auto token = storage_token(dirs);
    if (found && found->token == token) return found;

    auto walk = std::make_shared<Walk>();
    walk->folder = folder;
    walk->all = all;
    walk->dirs = std::move(dirs);
    walk->token = std::move(token);
    auto reader = stream_git(folder, walk_args(all));
    if (!reader) return fail(reader.error());
    walk->reader = std::move(*reader);

    std::lock_guard lock(kept_mutex());
    auto& walks = kept();
    std::erase_if(walks, [&](Kept const& k) { return k.walk->folder == folder && k.walk->all == all; });
    if (walks.size() >= KEPT_WALKS) {
        walks.erase(std::min_element(walks.begin(), walks.end(), [](Kept const& a, Kept const& b) { return a.used < b.used; }));
    }
    walks.push_back({walk, Clock::now()});
    return walk;
}

void read_ahead(std::shared_ptr<Walk> const& walk, std::size_t to) {
    walk->ahead_to = std::max(walk->ahead_to, to);
    if (!walk->reader || walk->reading_ahead || walk->commits.size() >= walk->ahead_to) return;
    walk->reading_ahead = true;
    proc::run_blocking([walk] {
        std::lock_guard lock(walk->mutex);
        read_until(*walk, walk->ahead_to);
        walk->reading_ahead = false;
        if (walk->error) forget(walk);
    });
}

} // namespace

std::optional<Result<std::vector<CommitInfo>>> walk_page(std::string const& folder, std::uint32_t limit,
                                                         std::uint32_t skip, bool all) {
    auto walk = walk_for(folder, all);
    if (!walk) return std::nullopt;
    if (!*walk) return fail(walk->error());
    auto const& w = **walk;
    std::unique_lock lock(w->mutex);
    std::size_t const end = std::size_t{skip} + limit;
    read_until(*w, end);
    if (w->error) {
        auto error = *w->error;
        lock.unlock();
        forget(w);
        return fail(std::move(error));
    }
    std::vector<CommitInfo> page;
    if (skip < w->commits.size()) {
        auto first = w->commits.begin() + skip;
        page.assign(first, first + static_cast<std::ptrdiff_t>(std::min<std::size_t>(limit, w->commits.size() - skip)));
    }
    read_ahead(w, end + READ_AHEAD);
    return page;
}

} // namespace git::detail
