#include "http/http.h"

#include <gtest/gtest.h>

namespace {

TEST(Target, SplitsPathAndQuery) {
    struct Case {
        std::string_view target, path, query;
    };
    Case const cases[] = {
        {"/", "/", ""},
        {"/a/b?x=1&y=2", "/a/b", "x=1&y=2"},
        {"/a?", "/a", ""},
        {"/a?x=1#frag", "/a", "x=1"},
        {"/a#frag?not-query", "/a", ""},
        {"/a%3Fb?c", "/a%3Fb", "c"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(http::target_path(c.target), c.path);
        EXPECT_EQ(http::target_query(c.target), c.query);
    }
}

TEST(Target, PercentDecodes) {
    struct Case {
        std::string_view name, text;
        http::Plus plus;
        std::optional<std::string> decoded;
    };
    Case const cases[] = {
        {"plain", "abc", http::Plus::keep, "abc"},
        {"escapes", "a%20b%2Fc%e2%82%AC", http::Plus::keep, "a b/c\xe2\x82\xac"},
        {"plus kept", "a+b", http::Plus::keep, "a+b"},
        {"plus as space", "a+b", http::Plus::space, "a b"},
        {"nul byte", "%00", http::Plus::keep, std::string(1, '\0')},
        {"truncated", "ab%2", http::Plus::keep, std::nullopt},
        {"lone percent", "%", http::Plus::keep, std::nullopt},
        {"not hex", "%zz", http::Plus::keep, std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const decoded = http::percent_decode(c.text, c.plus);
        ASSERT_EQ(decoded.has_value(), c.decoded.has_value());
        if (decoded) {
            EXPECT_EQ(*decoded, *c.decoded);
        }
    }
}

TEST(Target, FindsQueryValues) {
    struct Case {
        std::string_view name, query, key;
        std::optional<std::string> value;
    };
    Case const cases[] = {
        {"first pair", "a=1&b=2", "a", "1"},
        {"later pair", "a=1&b=2", "b", "2"},
        {"first of repeated", "a=1&a=2", "a", "1"},
        {"decoded value", "q=hola+mundo%21", "q", "hola mundo!"},
        {"encoded name", "my%20key=v", "my key", "v"},
        {"bare name", "flag&x=1", "flag", ""},
        {"empty value", "x=", "x", ""},
        {"prefix is not a match", "ab=1", "a", std::nullopt},
        {"absent", "a=1", "z", std::nullopt},
        {"bad escape", "t=%zz", "t", std::nullopt},
        {"empty query", "", "a", std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(http::query_value(c.query, c.key), c.value);
    }
}

} // namespace
