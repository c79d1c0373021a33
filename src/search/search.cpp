#include "base/cores.h"
#include "base/text.h"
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
// reached, or a pattern failure to report).
struct Merger {
    std::uint64_t limit;
    SearchResult& result;
    std::optional<std::string>& failure;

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
        if (!matches.empty()) result.files.push_back(std::move(outcome.file));
        return true;
    }
};

} // namespace

void walk_files(std::string const& root, Overrides const& overrides, std::function<bool(fs::WalkEntry const&)> const& visit) {
    fs::WalkOptions options;
    options.filter = walk_filter;
    options.override_verdict = [&](fs::WalkEntry const& entry) {
        return overrides.verdict(entry.relative, entry.kind == fs::EntryKind::dir);
    };
    fs::walk(root, options, [&](fs::WalkEntry const& entry) { return entry.kind != fs::EntryKind::file || visit(entry); });
}

Result<SearchResult> run_search(SearchQuery const& query, MatchLimits limits) {
    if (query.query.empty()) return SearchResult{};
    auto pattern = Pattern::create(query, limits);
    if (!pattern) return fail(pattern.error());
    auto overrides = Overrides::create(query.include, query.exclude);
    if (!overrides) return fail(overrides.error());
    SearchResult result;
    std::optional<std::string> failure;
    Merger merge{(*pattern)->limit, result, failure};

    struct stat status {};
    if (::stat(query.root.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
        merge(Searcher(*pattern).file(query.root, ""));
        if (failure) return fail(*failure);
        return result;
    }

    FilePool pool(*pattern, std::min(base::usable_cores(), MAX_THREADS), std::ref(merge));
    bool more = true;
    walk_files(query.root, *overrides, [&](fs::WalkEntry const& entry) {
        more = pool.add({std::string(entry.path), base::lossy_utf8(entry.relative)});
        return more;
    });
    if (more) pool.finish();
    if (failure) return fail(*failure);
    return result;
}

} // namespace search
