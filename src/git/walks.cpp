#include "git/detail/walks.h"

#include "base/text.h"
#include "git/detail/invoke.h"
#include "proc/proc.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

namespace git::detail {
namespace {

using Clock = std::chrono::steady_clock;

// Commits read past the furthest page asked for: the next pages are there before the user asks.
constexpr std::size_t READ_AHEAD = 900;
constexpr std::size_t KEPT_WALKS = 4;
// A walk nobody asked for since is dropped (its git child, paused on a full pipe, ends with it).
constexpr auto IDLE_WALK = std::chrono::minutes(5);
constexpr char RECORD_END = '\x1e';

struct Walk {
    std::string folder;
    bool all = false;
    std::string git_dir;
    std::string refs; // the refs and HEAD when the walk began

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

std::optional<std::string> git_dir_of(std::string const& folder) {
    auto dir = query_git(folder, {"rev-parse", "--absolute-git-dir"});
    if (!dir) return std::nullopt;
    return std::string(base::trim(*dir));
}

// Everything a walk's records depend on besides the commits themselves: every ref with its target, and
// HEAD (a branch, or a commit when detached). HEAD is read from its file: git reads it the same way,
// and an unborn HEAD would make any git query of it fail.
std::optional<std::string> refs_state(std::string const& folder, std::string const& git_dir) {
    auto refs = query_git(folder, {"for-each-ref", "--format=%(objectname) %(refname)"});
    if (!refs) return std::nullopt;
    std::ifstream head(git_dir + "/HEAD", std::ios::binary);
    std::ostringstream text;
    text << head.rdbuf();
    return *refs + "\nHEAD " + text.str();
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
    std::string git_dir;
    if (found) git_dir = found->git_dir;
    else if (auto dir = git_dir_of(folder)) git_dir = std::move(*dir);
    else return std::nullopt;
    auto refs = refs_state(folder, git_dir);
    if (!refs) return std::nullopt;
    if (found && found->refs == *refs) return found;

    auto walk = std::make_shared<Walk>();
    walk->folder = folder;
    walk->all = all;
    walk->git_dir = std::move(git_dir);
    walk->refs = std::move(*refs);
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
