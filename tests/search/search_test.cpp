#include "search/search_fixture.h"

#include <set>

namespace {

using search::SearchQuery;
using search_test::Project;
using Ranges = std::vector<std::vector<std::uint64_t>>;

class Search : public Project {
protected:
    search::SearchResult run(SearchQuery const& q) {
        auto result = search::run_search(q);
        EXPECT_TRUE(result) << result.error();
        return result ? *result : search::SearchResult{};
    }
    std::set<std::string> paths(SearchQuery const& q) {
        std::set<std::string> out;
        for (auto const& f : run(q).files) out.insert(f.path);
        return out;
    }
};

TEST_F(Search, WindowColumnsAndRanges) {
    std::string ascii300(300, 'x');
    ascii300.replace(100, 3, "foo");
    std::string line220(220, 'x');
    line220.replace(150, 3, "foo");
    std::string line1000(1000, 'x');
    line1000.replace(10, 3, "foo");
    std::string long_match(1000, 'x');
    long_match.replace(100, 3, "foo");
    struct Case {
        std::string name, line, pattern;
        bool regex;
        std::uint64_t col, col_end;
        std::string text;
        Ranges ranges;
    };
    std::vector<Case> cases{
        {"long line moves the window", ascii300, "foo", false, 100, 103, "…" + ascii300.substr(60), {{41, 44}}},
        {"220 bytes keep the whole line", line220, "foo", false, 150, 153, line220, {{150, 153}}},
        {"early match keeps the start, 440 bytes", line1000, "foo", false, 10, 13, line1000.substr(0, 440), {{10, 13}}},
        {"BOM counts one unit", "\xEF\xBB\xBF" "foo bar", "foo", false, 1, 4, "\xEF\xBB\xBF" "foo bar", {{1, 4}}},
        {"two-byte and astral characters", "é😀foo", "foo", false, 3, 6, "é😀foo", {{3, 6}}},
        {"three matches, first one described", "foo foo foo", "foo", false, 0, 3, "foo foo foo", {{0, 3}, {4, 7}, {8, 11}}},
        {"a match reaching past the window", long_match, "foox{500}", true, 100, 603, "…" + long_match.substr(60, 440), {}},
        {"a* over baa", "baa", "a*", true, 1, 3, "baa", {{1, 3}}},
    };
    // A window that would start inside a character moves back to its start.
    std::string accented = std::string(59, 'x') + "ñ" + std::string(39, 'y') + "foo" + std::string(200, 'z');
    cases.push_back({"window start moved back", accented, "foo", false, 99, 102, "…" + accented.substr(59), {{41, 44}}});
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        file("a.txt", c.line + "\n");
        auto q = query(c.pattern);
        q.regex = c.regex;
        auto result = run(q);
        ASSERT_EQ(result.files.size(), 1u);
        ASSERT_EQ(result.files[0].matches.size(), 1u);
        auto const& m = result.files[0].matches[0];
        EXPECT_EQ(m.col, c.col);
        EXPECT_EQ(m.col_end, c.col_end);
        EXPECT_EQ(m.text, c.text);
        EXPECT_EQ(m.ranges, c.ranges);
    }
}

TEST_F(Search, EmptyMatchesAndLineEnds) {
    file("a.txt", "bbb\nbaa\r\nfoo\r\r\nlost\r");
    auto q = query("a*");
    q.regex = true;
    auto result = run(q);
    ASSERT_EQ(result.files.size(), 1u);
    ASSERT_EQ(result.files[0].matches.size(), 1u);
    EXPECT_EQ(result.files[0].matches[0].line, 2u);
    EXPECT_EQ(result.total, 1u);

    q.query = "(foo|lost)$";
    result = run(q);
    ASSERT_EQ(result.files[0].matches.size(), 2u);
    EXPECT_EQ(result.files[0].matches[0].text, "foo");  // both CRs before the LF go
    EXPECT_EQ(result.files[0].matches[1].text, "lost"); // a lone CR at the end goes too
    EXPECT_EQ(result.files[0].matches[1].line, 4u);

    std::vector<search::Span> spans;
    auto regex = search::build_regex([] { SearchQuery b; b.query = "b*"; b.regex = true; b.case_sensitive = true; return b; }());
    ASSERT_TRUE(regex);
    ASSERT_TRUE(search::for_each_match(**regex, "abc", [&](search::Span s) { spans.push_back(s); return true; }));
    std::vector<std::pair<std::size_t, std::size_t>> got;
    for (auto s : spans) got.emplace_back(s.start, s.end);
    EXPECT_EQ(got, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 0}, {1, 2}, {3, 3}}));
}

TEST_F(Search, MatchLimit) {
    std::string many;
    for (int i = 0; i < 1999; ++i) many += "hit\n";
    many += "hit hit hit hit hit\nhit\n";
    file("a.txt", many);
    struct Case {
        std::string name;
        std::optional<std::uint64_t> max;
        std::uint64_t total;
        bool truncated;
        std::size_t lines;
    };
    std::vector<Case> cases{
        {"default 2000: 1999 + 5", std::nullopt, 2004, true, 2000},
        {"zero stops after the first line", 0, 1, true, 1},
        {"50000 is 20000: all found", 50000, 2005, false, 2001},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto q = query("hit");
        q.max_results = c.max;
        auto result = run(q);
        EXPECT_EQ(result.total, c.total);
        EXPECT_EQ(result.truncated, c.truncated);
        std::size_t lines = 0;
        for (auto const& f : result.files) lines += f.matches.size();
        EXPECT_EQ(lines, c.lines);
    }
}

TEST_F(Search, GlobExpansion) {
    struct Case {
        std::string text;
        std::vector<std::string> globs;
    };
    std::vector<Case> cases{
        {"src", {"**/src"}},
        {" *.rs , ,lib\\mod.rs,", {"*.rs", "lib/mod.rs"}},
        {"out/", {"out/"}},
        {"a,b", {"**/a", "**/b"}},
        {"", {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(search::split_globs(c.text), c.globs);
    }
    auto bad = search::Overrides::create("[abc", "");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "glob inválido **/[abc: unclosed character class; missing ']'");
    EXPECT_EQ(search::Overrides::create("", "x,[").error(), "glob inválido **/[: unclosed character class; missing ']'");
    EXPECT_TRUE(search::Overrides::create("[]]x,[!a]", ""));
}

TEST_F(Search, IncludeExcludeAndIgnorePrecedence) {
    for (auto const* name : {"src/a.txt", "lib/src/b.txt", "top.txt", "logs/c.txt", "x/logs/d.txt", "app.min.js",
                             "out/e.txt", "my.pkg/f.txt", "my.pkg2", "Build/g.txt", "build/h.txt", ".env", ".git/i.txt",
                             "ignored/j.txt", "kept.log", "node_modules/k.txt"})
        file(name, "needle\n");
    file(".gitignore", "ignored/\n*.log\nsrc/\n");
    auto q = query("needle");
    EXPECT_EQ(paths(q), (std::set<std::string>{"top.txt", "logs/c.txt", "x/logs/d.txt", "app.min.js", "out/e.txt",
                                                "my.pkg/f.txt", "my.pkg2", "Build/g.txt", ".env"}));
    q.include = "src";
    EXPECT_EQ(paths(q), (std::set<std::string>{"src/a.txt", "lib/src/b.txt"})) << "an include beats .gitignore";
    q.include = "*.log";
    EXPECT_EQ(paths(q), (std::set<std::string>{"kept.log"}));
    q.include = "my.pkg";
    EXPECT_EQ(paths(q), (std::set<std::string>{})) << "a dotted name gets no folder form";
    q.include = "build,*.txt";
    EXPECT_FALSE(paths(q).contains("build/h.txt")) << "the skip list beats an include";
    q.include = "src,top.txt";
    q.exclude = "lib";
    EXPECT_EQ(paths(q), (std::set<std::string>{"src/a.txt", "top.txt"})) << "an exclude beats an include";
    q.include = "";
    q.exclude = "logs,*.min.js,out/";
    EXPECT_EQ(paths(q), (std::set<std::string>{"top.txt", "my.pkg/f.txt", "my.pkg2", "Build/g.txt", ".env"}));
}

TEST_F(Search, FilesReadAsTextOnly) {
    file("exact.txt", std::string(search::TEXT_FILE_LIMIT - 7, 'a') + "needle\n");
    file("over.txt", std::string(search::TEXT_FILE_LIMIT - 6, 'a') + "needle\n");
    file("nul7999.txt", std::string(7999, 'a') + std::string(1, '\0') + "needle\n");
    file("nul8000.txt", std::string(8000, 'a') + std::string(1, '\0') + "needle\n");
    file("latin1.txt", "needle \xE9\n");
    auto result = run(query("needle"));
    std::set<std::string> found;
    for (auto const& f : result.files) found.insert(f.path);
    EXPECT_EQ(found, (std::set<std::string>{"exact.txt", "nul8000.txt"}));
    EXPECT_EQ(result.searched, 2u);

    auto single = query("needle");
    single.root = file("one.txt", "a needle\n");
    result = run(single);
    ASSERT_EQ(result.files.size(), 1u);
    EXPECT_EQ(result.files[0].path, "");
}

TEST_F(Search, BadInput) {
    auto q = query("");
    q.root = project() + "/missing";
    auto result = run(q);
    EXPECT_TRUE(result.files.empty());
    EXPECT_EQ(result.searched, 0u);
    EXPECT_EQ(result.total, 0u);
    EXPECT_FALSE(result.truncated);

    q = query("(unclosed");
    q.regex = true;
    EXPECT_EQ(search::run_search(q).error(), "regex inválida: missing closing parenthesis");
    q.query = "\\C";
    EXPECT_TRUE(search::run_search(q).error().starts_with("regex inválida: "));

    file("a.txt", std::string(40, 'a') + "!\n" + std::string(40, 'a') + "\n");
    q.query = "(a+)+$";
    auto catastrophic = search::run_search(q);
    ASSERT_FALSE(catastrophic);
    EXPECT_EQ(catastrophic.error(), search::TOO_COSTLY) << "the pattern compiles: it is not called invalid";
    file("a.txt", std::string(40, 'a') + "\n");
    EXPECT_EQ(run(q).total, 1u) << "on a's alone it simply matches";
    // A group repeated once per character of a long line outgrows the JIT's stack, not the match limit.
    file("a.txt", std::string(300'000, 'a') + "b\n");
    q.query = "(?:(a)|b)*$";
    auto deep = search::run_search(q);
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error(), search::TOO_COSTLY);
}

TEST_F(Search, CaseAndWholeWords) {
    file("a.txt", "ÑANDÚ\nñandú\nfoobar foo\nx(y\n(y\n");
    auto q = query("ñandú");
    q.case_sensitive = false;
    EXPECT_EQ(run(q).total, 2u);
    q = query("foo");
    q.whole_word = true;
    auto result = run(q);
    ASSERT_EQ(result.files.size(), 1u);
    EXPECT_EQ(result.files[0].matches[0].col, 7u);
    q = query("(y");
    q.whole_word = true;
    result = run(q);
    ASSERT_EQ(result.total, 1u);
    EXPECT_EQ(result.files[0].matches[0].line, 4u);
}

} // namespace
