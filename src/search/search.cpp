#include "base/cores.h"
#include "base/path_text.h"
#include "fs/walk.h"
#include "search/pool.h"
#include "search/search.h"

#include <sys/stat.h>

#include <algorithm>

namespace search {
namespace {

// As many threads as cores, up to rg's own default bound.
constexpr unsigned MAX_THREADS = 12;

// Adds one file's outcome to the result in walk order; false when the search ends with it (the limit
// reached, or a pattern failure to report). With a stream, the files gathered go out in batches.
struct Merger {
    std::uint64_t limit;
    SearchResult& result;
    std::optional<std::string>& failure;
    Stream const* stream = nullptr;
    std::optional<std::chrono::steady_clock::time_point> last_sent{};
    bool stopped = false;

    bool operator()(FileOutcome&& outcome) {
        if (!outcome.text) return true;
        ++result.searched;
        auto& matches = outcome.file.matches;
        for (std::size_t line = 0; line < matches.size(); ++line) {
            result.total += outcome.counts[line];
            if (result.total >= limit) {
                matches.resize(line + 1);
                result.files.push_back(std::move(outcome.file));
                result.truncated = true;
                return false;
            }
        }
        if (outcome.error) {
            failure = std::move(outcome.error);
            return false;
        }
        if (matches.empty()) return true;
        result.files.push_back(std::move(outcome.file));
        return !stream || !due() || send();
    }

    bool due() const { return !last_sent || std::chrono::steady_clock::now() - *last_sent >= stream->interval; }

    // Hands the gathered files out; false once the receiver stopped the search.
    bool send() {
        last_sent = std::chrono::steady_clock::now();
        stopped = !stream->batch(result);
        result.files.clear();
        return !stopped;
    }
};

Result<SearchResult> run(SearchQuery const& query, Stream const* stream, MatchLimits limits) {
    if (query.query.empty()) return SearchResult{};
    auto pattern = Pattern::create(query, limits);
    if (!pattern) return fail(pattern.error());
    auto overrides = Overrides::create(query.include, query.exclude);
    if (!overrides) return fail(overrides.error());
    SearchResult result;
    std::optional<std::string> failure;
    Merger merge{(*pattern)->limit, result, failure, stream};
    // The last files go out only when the search ends well: a failure answers alone.
    auto finish = [&]() -> Result<SearchResult> {
        if (failure) return fail(*failure);
        if (stream && !merge.stopped && !result.files.empty()) merge.send();
        return std::move(result);
    };

    struct stat status {};
    if (::stat(query.root.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
        merge(Searcher(*pattern).file(query.root, ""));
        return finish();
    }

    FilePool pool(*pattern, std::min(base::usable_cores(), MAX_THREADS), std::ref(merge));
    bool more = true;
    walk_files(query.root, *overrides, [&](fs::WalkEntry const& entry) {
        more = pool.add({std::string(entry.path), base::path_text(entry.relative)});
        return more;
    });
    if (more) pool.finish();
    return finish();
}

} // namespace

void walk_files(std::string const& root, Overrides const& overrides, std::function<bool(fs::WalkEntry const&)> const& visit) {
    fs::WalkOptions options;
    options.filter = walk_filter;
    options.override_verdict = [&](fs::WalkEntry const& entry) {
        return overrides.verdict(entry.relative, entry.kind == fs::EntryKind::dir);
    };
    fs::walk(root, options, [&](fs::WalkEntry const& entry) { return entry.kind != fs::EntryKind::file || visit(entry); });
}

Result<SearchResult> run_search(SearchQuery const& query, MatchLimits limits) { return run(query, nullptr, limits); }

Result<SearchResult> run_search(SearchQuery const& query, Stream const& stream, MatchLimits limits) {
    return run(query, &stream, limits);
}

} // namespace search
