#include "term/term.h"

#include <gtest/gtest.h>

namespace {

constexpr char const* FFFD = "\xEF\xBF\xBD";

TEST(DecodeUtf8Chunk, CompleteTextOutUnfinishedTailKeptInvalidAsReplacement) {
    struct Case {
        std::string name, bytes, text, pending;
    };
    std::string r = FFFD;
    std::vector<Case> cases{
        {"ascii", "hola\r\n", "hola\r\n", ""},
        {"whole characters", "é€😀", "é€😀", ""},
        {"two-byte start at the end", "ab\xC3", "ab", "\xC3"},
        {"three-byte start at the end", "x\xE2\x82", "x", "\xE2\x82"},
        {"four-byte start at the end", "\xF0\x9F\x98", "", "\xF0\x9F\x98"},
        {"invalid then unfinished", "\xFF\xC3", r, "\xC3"},
        {"unfinished start no longer at the end", "\xC3z", r + "z", ""},
        {"lone continuation", "a\x80" "b", "a" + r + "b", ""},
        {"overlong lead", "\xC0\xAF", r + r, ""},
        {"surrogate is no start", "\xED\xA0", r + r, ""},
        {"past U+10FFFF is no start", "\xF4\x90", r + r, ""},
        {"maximal subpart: one replacement", "\xE2\x82z", r + "z", ""},
        {"valid continuation then ascii", "\xF0\x9F\x98 ", r + " ", ""},
        {"NUL passes", std::string("a\0b", 3), std::string("a\0b", 3), ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string pending = c.bytes;
        EXPECT_EQ(term::decode_utf8_chunk(pending), c.text);
        EXPECT_EQ(pending, c.pending);
    }
}

TEST(DecodeUtf8Chunk, SplitAtEveryByteGivesTheSameTextAsWhole) {
    std::string bytes = "añ€😀\xFF\xE2\x82\xC3z\xF0\x9F\x98\x80!";
    std::string whole = bytes;
    std::string expected = term::decode_utf8_chunk(whole);
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
        SCOPED_TRACE(cut);
        std::string pending = bytes.substr(0, cut);
        std::string text = term::decode_utf8_chunk(pending);
        EXPECT_LE(pending.size(), 3u);
        pending += bytes.substr(cut);
        text += term::decode_utf8_chunk(pending);
        EXPECT_EQ(text, expected);
        EXPECT_EQ(pending, "");
    }
}

} // namespace
