// A tree searched on several threads gives what a search of its files one after another, in walk order,
// gives.

#include "json/json.h"
#include "search/describe.h"
#include "search/search_fixture.h"

#include "fs/walk.h"

#include <sys/inotify.h>
#include <unistd.h>

namespace {

using search::SearchQuery;

class Pool : public search_test::Project {
protected:
    // Files of different sizes in nested folders; file i holds i % 7 lines with "hit" (one of them twice).
    void make_tree(std::size_t files) {
        for (std::size_t i = 0; i < files; ++i) {
            std::string text(i % 5 * 3000, '.');
            text += "\n";
            for (std::size_t line = 0; line < i % 7; ++line) text += line == 2 ? "hit and hit\n" : "a hit\nno\n";
            file("d" + std::to_string(i % 9) + "/e" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".txt", text);
        }
    }

    // (path, relative) of every file, in walk order.
    std::vector<std::pair<std::string, std::string>> walk_order() {
        std::vector<std::pair<std::string, std::string>> files;
        auto overrides = search::Overrides::create("", "");
        EXPECT_TRUE(overrides);
        search::walk_files(project(), *overrides, [&](fs::WalkEntry const& entry) {
            files.emplace_back(std::string(entry.path), std::string(entry.relative));
            return true;
        });
        return files;
    }

    // Each file as its own root, in walk order, merged as one search would: the reference. (Lines here are
    // short: every match of a line has its range.)
    search::SearchResult one_by_one(SearchQuery q) {
        auto files = walk_order();
        std::uint64_t limit = std::min(q.max_results.value_or(search::DEFAULT_MAX_RESULTS), search::MAX_RESULTS_CAP);
        search::SearchResult out;
        for (auto const& [path, relative] : files) {
            q.root = path;
            q.max_results = search::MAX_RESULTS_CAP;
            auto single = search::run_search(q);
            EXPECT_TRUE(single) << single.error();
            if (!single) return out;
            out.searched += single->searched;
            if (single->files.empty()) continue;
            auto found = single->files[0];
            found.path = relative;
            std::size_t kept = 0;
            for (auto const& match : found.matches) {
                ++kept;
                out.total += match.ranges.size();
                if (out.total >= limit) break;
            }
            found.matches.resize(kept);
            out.files.push_back(found);
            if (out.total >= limit) {
                out.truncated = true;
                return out;
            }
        }
        return out;
    }

    static std::string dump(search::SearchResult const& result) { return json::dump(json::write(result)); }
};

TEST_F(Pool, ResultsInWalkOrder) {
    make_tree(700);
    for (bool regex : {false, true}) {
        SCOPED_TRACE(regex ? "regex" : "literal");
        auto q = query(regex ? "h[i]t" : "hit");
        q.regex = regex;
        q.max_results = search::MAX_RESULTS_CAP;
        auto result = search::run_search(q);
        ASSERT_TRUE(result) << result.error();
        EXPECT_FALSE(result->truncated);
        EXPECT_EQ(result->searched, 700u);
        EXPECT_EQ(dump(*result), dump(one_by_one(q)));
    }
}

TEST_F(Pool, MatchLimitEndsTheSearchOnce) {
    make_tree(700);
    // Limits that fall on a line's first match, inside a two-match line, and on the last match of a file.
    for (std::uint64_t limit : {1u, 2u, 500u, 1001u, 1777u}) {
        SCOPED_TRACE(limit);
        auto q = query("hit");
        q.max_results = limit;
        auto result = search::run_search(q);
        ASSERT_TRUE(result) << result.error();
        EXPECT_TRUE(result->truncated);
        auto expected = one_by_one(q);
        EXPECT_EQ(dump(*result), dump(expected));
        EXPECT_LT(result->total - limit, 2u);
    }
}

TEST_F(Pool, PatternFailureInWalkOrder) {
    make_tree(400);
    auto order = walk_order();
    ASSERT_EQ(order.size(), 400u);
    // The failing line in a file in the middle of the walk, after a match.
    proc_test::write_file(order[200].first, "a hit\n" + std::string(40, 'a') + "!\n");
    // Line by line ("$") and over the whole text first (no anchor): both reach the match limit.
    for (std::string pattern : {"(a+)+$", "(a+)+[bc]", "hit|(a+)+[bc]"}) {
        SCOPED_TRACE(pattern);
        auto q = query(pattern);
        q.regex = true;
        q.max_results = search::MAX_RESULTS_CAP;
        auto result = search::run_search(q);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), search::TOO_COSTLY);
    }
    // A limit reached before the failing file ends the search first, on the last line before it.
    auto counting = query("hit");
    std::uint64_t before = 0;
    for (std::size_t i = 0; i < 200; ++i) {
        counting.root = order[i].first;
        before += search::run_search(counting)->total;
    }
    ASSERT_GT(before, 0u);
    auto q = query("hit|(a+)+[bc]");
    q.regex = true;
    q.max_results = before;
    auto result = search::run_search(q);
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->truncated);
    EXPECT_EQ(result->total, before);
    EXPECT_EQ(result->searched, 200u);
}

TEST_F(Pool, StopsReadingAtTheLimit) {
    constexpr std::size_t FILES = 2000;
    for (std::size_t i = 0; i < FILES; ++i) file("many/f" + std::to_string(i) + ".txt", "hit\n");
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, (project() + "/many").c_str(), IN_OPEN), 0);
    auto q = query("hit");
    q.max_results = 0;
    auto result = search::run_search(q);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->searched, 1u);
    // Every open happened before the search answered (it waits for the files being searched).
    std::size_t opened = 0;
    alignas(inotify_event) char buffer[64 * 1024];
    for (ssize_t got; (got = read(watch, buffer, sizeof buffer)) > 0;) {
        for (char* at = buffer; at < buffer + got;) {
            auto const* event = reinterpret_cast<inotify_event const*>(at);
            if (!(event->mask & IN_ISDIR)) ++opened;
            at += sizeof(inotify_event) + event->len;
        }
    }
    close(watch);
    EXPECT_GE(opened, 1u);
    EXPECT_LT(opened, FILES) << "files past the limit were read";
}

// The batches of a streamed search, joined, are the files of the whole search, in order, and the last
// batch and the answer carry its counts; with every interval, so a batch may hold one file or all.
TEST_F(Pool, StreamedBatchesJoinToTheWholeResult) {
    make_tree(700);
    struct Case {
        std::string pattern;
        std::optional<std::uint64_t> limit;
        std::chrono::milliseconds interval;
    };
    std::vector<Case> const cases{
        {"hit", search::MAX_RESULTS_CAP, std::chrono::milliseconds(0)},
        {"hit", search::MAX_RESULTS_CAP, std::chrono::hours(1)},
        {"h[i]t", search::MAX_RESULTS_CAP, std::chrono::milliseconds(1)},
        {"hit", 1u, std::chrono::milliseconds(0)},
        {"hit", 1001u, std::chrono::milliseconds(0)},
        {"hit", 1777u, std::chrono::hours(1)},
        {"nothing here", std::nullopt, std::chrono::milliseconds(0)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.pattern + " / " + std::to_string(c.limit.value_or(0)) + " / " + std::to_string(c.interval.count()));
        auto q = query(c.pattern);
        q.regex = c.pattern.find('[') != std::string::npos;
        q.max_results = c.limit;
        auto whole = search::run_search(q);
        ASSERT_TRUE(whole) << whole.error();

        search::SearchResult joined;
        std::size_t batches = 0;
        std::uint64_t last_total = 0, last_searched = 0;
        auto answer = search::run_search(q, search::Stream{[&](search::SearchResult const& batch) {
            ++batches;
            EXPECT_FALSE(batch.files.empty());
            EXPECT_GE(batch.total, last_total);
            EXPECT_GE(batch.searched, last_searched);
            last_total = batch.total;
            last_searched = batch.searched;
            joined.files.insert(joined.files.end(), batch.files.begin(), batch.files.end());
            joined.total = batch.total;
            joined.truncated = batch.truncated;
            return true;
        }, c.interval});
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_TRUE(answer->files.empty());
        joined.searched = answer->searched;
        EXPECT_EQ(dump(joined), dump(*whole));
        EXPECT_EQ(answer->total, whole->total);
        EXPECT_EQ(answer->truncated, whole->truncated);
        EXPECT_EQ(answer->searched, whole->searched);
        if (c.interval.count() == 0 && whole->files.size() > 1) {
            EXPECT_EQ(batches, whole->files.size());
        }
        if (c.interval == std::chrono::hours(1) && !whole->files.empty()) {
            EXPECT_EQ(batches, 2u) << "the first file at once, the rest at the end";
        }
    }
}

TEST_F(Pool, StreamStopsWhenTheReceiverIsGone) {
    constexpr std::size_t FILES = 2000;
    for (std::size_t i = 0; i < FILES; ++i) file("many/f" + std::to_string(i) + ".txt", "hit\n");
    auto q = query("hit");
    q.max_results = search::MAX_RESULTS_CAP;
    std::size_t batches = 0;
    auto answer = search::run_search(q, search::Stream{[&](search::SearchResult const&) {
        ++batches;
        return false;
    }, std::chrono::milliseconds(0)});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(batches, 1u);
    EXPECT_TRUE(answer->files.empty());
    EXPECT_LT(answer->searched, FILES);
}

TEST_F(Pool, StreamedFailureAnswersTheError) {
    file("a.txt", "a hit\n");
    file("b.txt", std::string(40, 'a') + "!\n");
    auto q = query("hit|(a+)+[bc]");
    q.regex = true;
    auto answer = search::run_search(q, search::Stream{[](search::SearchResult const&) { return true; }, std::chrono::milliseconds(0)});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), search::TOO_COSTLY);
}

} // namespace
