#include "base/token.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

bool is_v4_undashed(std::string const& half) {
    static std::regex const pattern("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}");
    return std::regex_match(half, pattern);
}

TEST(NewToken, IsTwoFreshV4Uuids) {
    auto first = base::new_token();
    auto second = base::new_token();
    EXPECT_NE(first, second);
    for (auto const& token : {first, second}) {
        ASSERT_EQ(token.size(), 64u);
        EXPECT_TRUE(is_v4_undashed(token.substr(0, 32))) << token;
        EXPECT_TRUE(is_v4_undashed(token.substr(32))) << token;
    }
}

TEST(TokenMatches, ComparedWhole) {
    auto const token = base::new_token();
    struct Case {
        std::string_view name;
        std::string expected, presented;
        bool matches;
    };
    Case const cases[] = {
        {"same token", token, token, true},
        {"one digit short", token, token.substr(0, 63), false},
        {"one digit more", token, token + "0", false},
        {"last digit changed", token, token.substr(0, 63) + (token.back() == '0' ? "1" : "0"), false},
        {"nothing presented", token, "", false},
        {"both empty", "", "", false},
        {"unset secret", "", "x", false},
        {"short token read from a file", "tok", "tok", true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(base::token_matches(c.expected, c.presented), c.matches);
    }
}

} // namespace
