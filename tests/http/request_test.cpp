#include "http/http.h"

#include <gtest/gtest.h>

namespace {

TEST(PresentedToken, OneRuleForEveryReader) {
    struct Case {
        std::string_view name;
        std::vector<http::Header> headers;
        std::string token;
    };
    Case const cases[] = {
        {"no header", {}, ""},
        {"scheme and token", {{"Authorization", "Bearer tok"}}, "tok"},
        {"bare token", {{"Authorization", "tok"}}, "tok"},
        {"scheme twice", {{"Authorization", "Bearer Bearer tok"}}, "tok"},
        {"scheme three times", {{"Authorization", "Bearer Bearer Bearer tok"}}, "tok"},
        {"empty value", {{"Authorization", ""}}, ""},
        {"scheme alone", {{"Authorization", "Bearer "}}, ""},
        {"scheme without its blank", {{"Authorization", "Bearer"}}, "Bearer"},
        {"scheme in lower case", {{"Authorization", "bearer tok"}}, "bearer tok"},
        {"other scheme", {{"Authorization", "Basic dG9rOg=="}}, "Basic dG9rOg=="},
        {"two blanks after the scheme", {{"Authorization", "Bearer  tok"}}, " tok"},
        {"header name in lower case", {{"authorization", "Bearer tok"}}, "tok"},
        {"only the first header", {{"Authorization", "Bearer one"}, {"Authorization", "Bearer two"}}, "one"},
        {"other headers around it", {{"X-Token", "Bearer no"}, {"AUTHORIZATION", "tok"}}, "tok"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        http::Request request;
        request.m_headers = c.headers;
        EXPECT_EQ(http::presented_token(request), c.token);
    }
}

} // namespace
