// The three ways a line is found (byte scan of a literal, PCRE2 over the whole text, PCRE2 line by line)
// give the same result.

#include "json/json.h"
#include "search/describe.h"
#include "search/regex.h"
#include "search/search_fixture.h"

namespace {

using search::SearchQuery;

class Paths : public search_test::Project {
protected:
    std::string dump(SearchQuery const& q) {
        auto result = search::run_search(q);
        EXPECT_TRUE(result) << result.error();
        return result ? json::dump(json::write(*result)) : "";
    }
};

// A regex that PCRE2 runs line by line: the empty lookahead changes no match but is not line-local.
std::string line_by_line(std::string const& pattern) { return "(?:" + pattern + ")(?=)"; }

TEST_F(Paths, LiteralScanFindsWhatPcreFinds) {
    std::string long_line = std::string(250, 'x') + "needle" + std::string(300, 'y') + "needle";
    struct Case {
        std::string name, literal, text;
        std::uint64_t total;
    };
    std::vector<Case> cases{
        {"multibyte", "ñandú", "ÑANDÚ ñandú\nxñandúñandú\n", 3},
        {"astral", "😀x", "a😀x😀x\n😀\n", 2},
        {"last line without newline", "foo", "bar\nbar foo", 1},
        {"overlapping", "aa", "aaaaa\nabab\n", 2},
        {"overlapping pattern", "aba", "abababa\n", 2},
        {"CRLF", "foo", "foo\r\nfoo\r\r\nfoo\r", 3},
        {"a CR a line loses", "o\r", "foo\r\nfo\rx\r\n", 1},
        {"a line feed never matches", "a\nb", "a\nb\n", 0},
        {"signs", "a.b(c)$", "a.b(c)$ axb(c)\n", 1},
        {"at the file's start, after a BOM", "foo", "\xEF\xBB\xBF" "foo\n", 1},
        {"long line windows", "needle", long_line + "\n", 2},
        {"one byte", "é", "ééé\ne\n", 3},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        file("a.txt", c.text);
        file("sub/b.txt", "nothing\n" + c.text);
        auto literal = query(c.literal);
        auto whole_text = query("\\Q" + c.literal + "\\E");
        whole_text.regex = true;
        auto lines = query(line_by_line(whole_text.query));
        lines.regex = true;
        auto expected = dump(lines);
        EXPECT_EQ(dump(literal), expected);
        EXPECT_EQ(dump(whole_text), expected);
        auto result = search::run_search(literal);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->total, 2 * c.total);
        literal.whole_word = whole_text.whole_word = lines.whole_word = true;
        EXPECT_EQ(dump(literal), dump(lines)) << "whole words";
    }
}

TEST_F(Paths, WholeTextScanFindsWhatLinesFind) {
    file("a.txt", "foo bar\r\nfoo\r\n  x = 1;\nfoo_bar foo\n\nbaz\tqux\r\r\nend foo");
    file("b.txt", "ñandú\nÑANDÚ naïve\n12 34\n(x)\n");
    // Longer than the pieces the whole text is scanned in: lines on both sides of their edges.
    std::string many;
    for (int i = 0; i < 3000; ++i) many += i % 3 ? "foo bar " + std::to_string(i) + "\n" : "x = (x)\r\n";
    file("c.txt", many);
    for (std::string pattern : {"\\bfoo\\b", "\\s+x", "[^a]+", "o\\W", "^foo", "\\d+", "[\\s\\S]*foo", "\\p{L}+ú",
                                "\\w+\\s+\\w+", "(a|b|\\s)*r", "\\Bo", "x\\s*", "(?<word>o+)\\k<word>", "\\(x\\)"}) {
        SCOPED_TRACE(pattern);
        auto whole_text = query(pattern);
        whole_text.regex = true;
        ASSERT_TRUE(search::is_line_local(pattern));
        auto lines = query(line_by_line(pattern));
        lines.regex = true;
        EXPECT_EQ(dump(whole_text), dump(lines));
        whole_text.case_sensitive = lines.case_sensitive = false;
        EXPECT_EQ(dump(whole_text), dump(lines)) << "any case";
    }
}

TEST(LineLocal, PatternsThatMayLookPastTheLine) {
    struct Case {
        std::string pattern;
        bool local;
    };
    std::vector<Case> cases{
        {"foo", true},           {"\\bfoo\\b", true},      {"(?:a|b)+", true},      {"(?<n>a)\\k<n>", true},
        {"(?P<n>a)", true},      {"(?'n'a)", true},        {"(?|a|b)", true},       {"a\\$", true},
        {"\\\\A", true},         {"foo$", false},          {"\\Afoo", false},       {"foo\\z", false},
        {"foo\\Z", false},       {"\\Gfoo", false},        {"a\\Kb", false},        {"a\\R", false},
        {"\\X", false},          {"(?=a)", false},         {"(?!a)", false},        {"(?<=a)b", false},
        {"(?<!a)b", false},      {"(?>a+)", false},        {"a++", false},          {"a*+", false},
        {"a?+", false},          {"a{2}+", false},         {"(*COMMIT)a", false},   {"(*CRLF)a", false},
        {"(?i)a", false},        {"(?-m)^a", false},       {"(?(1)a|b)", false},    {"(a)(?1)", false},
        {"(?R)", false},         {"\\g<1>", false},        {"a\\", false},          {"\\p{L}+", true},
        {"\\x{e9}+", true},       {"\\p{L", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(search::is_line_local(c.pattern), c.local);
    }
}

TEST(Jit, PatternsAreCompiledToMachineCode) {
    for (bool regex : {false, true}) {
        SearchQuery q;
        q.query = regex ? "needle_\\w+" : "needle";
        q.regex = regex;
        auto compiled = search::build_regex(q);
        ASSERT_TRUE(compiled);
        EXPECT_TRUE((*compiled)->jit());
        EXPECT_TRUE((*compiled)->for_another_thread()->jit());
    }
}

} // namespace
