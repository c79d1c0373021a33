// What the phone reads: shortened titles and bodies, and the payload's size rule.

#include "push/push.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

std::string repeat(std::string_view piece, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += piece;
    return text;
}

TEST(Shorten, CollapsesWhiteSpaceAndCutsByCharacters) {
    std::string const ellipsis = "…";
    struct Case {
        std::string_view name;
        std::string text;
        std::size_t limit;
        std::string expected;
    };
    Case const cases[] = {
        {"newlines and spaces", "a\n\n  b", 240, "a b"},
        {"tabs and ends trimmed", "\t a\tb \r\n", 240, "a b"},
        {"no-break and ideographic spaces", "a\u00A0\u00A0b\u3000c\u2028d\u202Fe", 240, "a b c d e"},
        {"next line and ogham space", "a\u0085b\u1680c", 240, "a b c"},
        {"zero-width space is not white space", "a\u200Bb", 240, "a\u200Bb"},
        {"white space only", " \n\t\u00A0 ", 240, ""},
        {"exactly the limit", repeat("x", 240), 240, repeat("x", 240)},
        {"one over the limit", repeat("x", 241), 240, repeat("x", 239) + ellipsis},
        {"long body", repeat("x", 1000), 240, repeat("x", 239) + ellipsis},
        {"long title", repeat("t", 100), 80, repeat("t", 79) + ellipsis},
        {"collapsing brings it under", repeat("x ", 100) + repeat(" ", 300), 200, repeat("x ", 99) + "x"},
        {"two-byte characters", repeat("ñ", 100), 80, repeat("ñ", 79) + ellipsis},
        {"four-byte characters", repeat("\U0001F600", 10), 4, repeat("\U0001F600", 3) + ellipsis},
        {"bytes that aren't UTF-8 count as one character each", "a\xff\xfe b", 3, "a\uFFFD" + ellipsis},
        {"limit of one", "abc", 1, ellipsis},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(push::shorten(c.text, c.limit), c.expected);
    }
}

TEST(Payload, KeysInOrderAndSizeRule) {
    std::string const ellipsis = "…";
    struct Case {
        std::string_view name;
        push::PushMessage message;
        std::string body;  // as it arrives
        std::string title; // as it arrives
    };
    Case const cases[] = {
        {"plain", {"Mi sesión · proyecto", "Terminó · listo", "ses_1", "/?p=x&s=ses_1", push::NoticeKind::done},
         "Terminó · listo", "Mi sesión · proyecto"},
        {"long texts", {repeat("t", 100), repeat("b", 1000), "t", "/", push::NoticeKind::attention},
         repeat("b", 239) + ellipsis, repeat("t", 79) + ellipsis},
        // 240 -> 120 -> 60 -> 30 characters: the first that fits in 3000 bytes.
        {"url leaving room for a quarter body", {"T", repeat("b", 240), "t", repeat("u", 2900), push::NoticeKind::error},
         repeat("b", 29) + ellipsis, "T"},
        {"url over the limit on its own", {"T", repeat("b", 240), "t", repeat("u", 3000), push::NoticeKind::test}, "", "T"},
        {"a permission to answer from the notice",
         {"T", "Pide permiso: bash", "ses_1", "/?p=x&s=ses_1", push::NoticeKind::attention, "per_1"}, "Pide permiso: bash", "T"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto text = push::payload_text(c.message);
        nlohmann::ordered_json expected = {{"body", c.body}, {"kind", push::kind_text(c.message.kind)}};
        if (!c.message.permission.empty()) expected["permission"] = c.message.permission;
        expected["tag"] = c.message.tag;
        expected["title"] = c.title;
        expected["url"] = c.message.url;
        EXPECT_EQ(text, expected.dump());
        if (!c.body.empty()) { EXPECT_LE(text.size(), 3000u); }
    }
}

} // namespace
