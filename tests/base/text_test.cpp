#include "base/text.h"

#include <gtest/gtest.h>

namespace {

TEST(Text, LossyDecodingReplacesEachIllFormedPart) {
    struct Case {
        char const* name;
        std::string bytes;
        std::string text;
    };
    Case const cases[] = {
        {"ascii", "plain", "plain"},
        {"two-byte letter", "a\xC3\xB1o", "a\xC3\xB1o"},
        {"four-byte emoji", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"lone continuation", "a\x80z", "a\xEF\xBF\xBDz"},
        {"invalid byte", "\xFF", "\xEF\xBF\xBD"},
        {"truncated three-byte form is one replacement", "\xE2\x82z", "\xEF\xBF\xBDz"},
        {"overlong form is two replacements", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate is three replacements", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"cut at the end", "ok\xF0\x9F\x98", "ok\xEF\xBF\xBD"},
        {"NUL kept", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(base::lossy_utf8(c.bytes), c.text);
    }
}

TEST(Text, StrictCheckAndUnfinishedTail) {
    struct Case {
        char const* name;
        std::string bytes;
        bool utf8;
        std::size_t complete; // without_unfinished_tail
    };
    Case const cases[] = {
        {"ascii and NUL", std::string("a\0b", 3), true, 3},
        {"letters and emoji", "\xC3\xB1\xE2\x82\xAC\xF0\x9F\x98\x80", true, 9},
        {"BOM", "\xEF\xBB\xBFx", true, 4},
        {"lone continuation", "a\x80", false, 2},
        {"invalid byte", "\xFF", false, 1},
        {"overlong", "\xC0\xAF", false, 2},
        {"surrogate", "\xED\xA0\x80", false, 3},
        {"past U+10FFFF", "\xF4\x90\x80\x80", false, 4},
        {"cut two-byte form", "ok\xC3", false, 2},
        {"cut four-byte form", "ok\xF0\x9F\x98", false, 2},
        {"cut form after an invalid byte", "\xFF\xE2\x82", false, 1},
        {"invalid second byte is not unfinished", "\xE0\x80", false, 2},
        // Long texts go through the ASCII blocks: forms across a block's edge, a bad byte after whole blocks.
        {"forms across block edges", std::string(63, 'a') + "\xC3\xB1" + std::string(62, 'b') + "\xF0\x9F\x98\x80" + std::string(70, 'c'), true, 201},
        {"bad byte after blocks", std::string(128, 'a') + "\xFF" + std::string(10, 'a'), false, 139},
        {"cut form at a block's end", std::string(63, 'a') + "\xC3" + std::string(64, 'a'), false, 128},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(base::is_utf8(c.bytes), c.utf8);
        EXPECT_EQ(base::without_unfinished_tail(c.bytes), c.complete);
    }
}

TEST(Text, TrimTakesUnicodeWhiteSpaceFromBothEnds) {
    struct Case {
        char const* name;
        std::string text;
        std::string trimmed;
    };
    Case const cases[] = {
        {"ascii blanks", " \t\r\n\v\f x y \n", "x y"},
        {"no-break and ideographic spaces", "\xC2\xA0x\xE3\x80\x80", "x"},
        {"next line and line separator", "\xC2\x85x\xE2\x80\xA8", "x"},
        {"only blanks", " \n\t", ""},
        {"empty", "", ""},
        {"letters ending in a multi-byte character", "  año", "año"},
        {"invalid bytes are not blank", "\xFF x \xFF", "\xFF x \xFF"},
        {"zero-width space is not white space", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(base::trim(c.text), c.trimmed);
    }
}

TEST(Text, AsciiTrimKeepsUnicodeWhiteSpace) {
    struct Case {
        char const* name;
        std::string text;
        std::string trimmed;
    };
    Case const cases[] = {
        {"ascii blanks", " \t\r\n\v\f x y \r\n", "x y"},
        {"a header value keeps its no-break spaces", "  \xC2\xA0valor\xC2\xA0\r\n", "\xC2\xA0valor\xC2\xA0"},
        {"next line and ideographic space are kept", "\xC2\x85x\xE3\x80\x80", "\xC2\x85x\xE3\x80\x80"},
        {"only blanks", " \n\t", ""},
        {"empty", "", ""},
        {"invalid bytes are not blank", "\xFF x \xFF", "\xFF x \xFF"},
        {"a NUL is not blank", std::string("\0x\0", 3), std::string("\0x\0", 3)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(base::trim_ascii(c.text), c.trimmed);
    }
}

TEST(Text, HasWhiteSpaceLooksAtEveryCharacter) {
    struct Case {
        char const* name;
        std::string text;
        bool has;
    };
    Case const cases[] = {
        {"plain key", "sk-abc123", false},
        {"inner space", "sk abc", true},
        {"inner tab", "sk\tabc", true},
        {"inner no-break space", "sk\xC2\xA0" "abc", true},
        {"narrow no-break space", "sk\xE2\x80\xAF" "abc", true},
        {"zero-width space is not white space", "sk\xE2\x80\x8B" "abc", false},
        {"an invalid byte is not white space", "sk\xA0" "abc", false},
        {"empty", "", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(base::has_white_space(c.text), c.has);
    }
}

TEST(Text, CollapseJoinsWhiteSpaceRunsIntoOneSpace) {
    struct Case {
        char const* name;
        std::string text;
        std::string collapsed;
    };
    Case const cases[] = {
        {"runs of mixed blanks", "  a \t\n b\r\n\nc  ", "a b c"},
        {"no-break, em and ideographic spaces", "a\xC2\xA0\xE2\x80\x83" "b\xE3\x80\x80" "c", "a b c"},
        {"line and paragraph separators", "a\xE2\x80\xA8\xE2\x80\xA9" "b", "a b"},
        {"only blanks", " \n\t\xC2\xA0", ""},
        {"invalid bytes are kept and not blank", "\xFF \xFF", "\xFF \xFF"},
        {"zero-width space is not white space", "a\xE2\x80\x8B" "b", "a\xE2\x80\x8B" "b"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(base::collapse_white_space(c.text), c.collapsed);
    }
}

TEST(Text, CutStopsBeforeAPartCharacter) {
    struct Case {
        char const* name;
        std::string text;
        std::size_t limit;
        std::string cut;
    };
    Case const cases[] = {
        {"shorter", "abc", 4, "abc"},
        {"exactly", "abcd", 4, "abcd"},
        {"longer", "abcde", 4, "abcd"},
        {"limit inside a letter", "ab\xC3\xB1", 3, "ab"},
        {"limit after a letter", "ab\xC3\xB1z", 4, "ab\xC3\xB1"},
        {"limit inside an emoji", "a\xF0\x9F\x98\x80", 3, "a"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(base::cut_at_boundary(c.text, c.limit), c.cut);
    }
}

TEST(Text, CaseMappingsAreTheFullOnesOfTheRootLocale) {
    struct Case {
        char const* name;
        std::string input, lower, upper;
    };
    Case const cases[] = {
        {"ascii", "ReadMe.MD", "readme.md", "README.MD"},
        {"accented", "ÀéÑ", "àéñ", "ÀÉÑ"},
        {"dotted capital I lower-cases to i and a combining dot", "İ", "i\xCC\x87", "İ"},
        {"dotless i upper-cases to I", "\xC4\xB1", "\xC4\xB1", "I"},
        {"long s upper-cases to S", "\xC5\xBFuccess", "\xC5\xBFuccess", "SUCCESS"},
        {"greek final sigma", "ΟΔΟΣ", "οδος", "ΟΔΟΣ"},
        {"sharp s upper-cases to two letters", "ß", "ß", "SS"},
        {"ill-formed byte", "a\xFF", "a\xEF\xBF\xBD", "A\xEF\xBF\xBD"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(base::lower_case(c.input), c.lower);
        EXPECT_EQ(base::upper_case(c.input), c.upper);
    }
}

TEST(Text, CutsCountCharactersOrUtf16Units) {
    struct Case {
        char const* name;
        std::string text;
        std::size_t limit;
        std::string by_code_points;
        std::string by_utf16;
    };
    // "añ😀b": the emoji is one character but two UTF-16 units.
    std::string const mixed = "a\xC3\xB1\xF0\x9F\x98\x80" "b";
    Case const cases[] = {
        {"empty", "", 3, "", ""},
        {"zero", "abc", 0, "", ""},
        {"shorter", "ab", 3, "ab", "ab"},
        {"before the emoji", mixed, 2, "a\xC3\xB1", "a\xC3\xB1"},
        {"emoji would be halved", mixed, 3, "a\xC3\xB1\xF0\x9F\x98\x80", "a\xC3\xB1"},
        {"after the emoji", mixed, 4, mixed, "a\xC3\xB1\xF0\x9F\x98\x80"},
        {"combining mark counts alone", "e\xCC\x81x", 2, "e\xCC\x81", "e\xCC\x81"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(base::cut_code_points(c.text, c.limit), c.by_code_points);
        EXPECT_EQ(base::cut_utf16_units(c.text, c.limit), c.by_utf16);
    }
}

} // namespace
