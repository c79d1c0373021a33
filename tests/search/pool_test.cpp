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
        EXPECT_EQ(result.error(), "regex inválida: match limit exceeded");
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

} // namespace
