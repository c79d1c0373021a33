// The bridge's way into the page: every message text must come out of the JavaScript engine unchanged.
#include "framework/gtk_window.h"

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <cctype>

namespace {

// encodeURIComponent's output for these UTF-8 bytes, so NUL and the rest compare as text.
std::string uri_component(std::string_view bytes) {
    static constexpr std::string_view KEEP = "-_.!~*'()";
    std::string out;
    for (unsigned char c : bytes) {
        if (std::isalnum(c) || KEEP.find(static_cast<char>(c)) != std::string_view::npos) out += static_cast<char>(c);
        else out += fmt::format("%{:02X}", c);
    }
    return out;
}

// What JavaScriptCore makes of the literal, percent-encoded.
std::string evaluate(std::string const& literal) {
    JSCContext* context = jsc_context_new();
    auto script = "encodeURIComponent(" + literal + ")";
    JSCValue* value = jsc_context_evaluate(context, script.c_str(), static_cast<gssize>(script.size()));
    std::string text;
    if (JSCException* exception = jsc_context_get_exception(context)) {
        text = std::string("exception: ") + jsc_exception_get_message(exception);
    } else if (jsc_value_is_string(value)) {
        char* raw = jsc_value_to_string(value);
        text = raw;
        g_free(raw);
    } else {
        text = "not a string";
    }
    g_object_unref(value);
    g_object_unref(context);
    return text;
}

TEST(JsStringLiteral, ReadsBackAsTheSameText) {
    struct Case {
        std::string_view name;
        std::string text;
        std::string expected;
    };
    std::vector<Case> const cases = {
        {"bridge message", R"({"kind":"reply","id":1,"ok":true,"value":"0.2.0"})", ""},
        {"quotes and backslashes", "\"'\\`${x}", ""},
        {"line and paragraph separators", "a\u2028b\u2029c", ""},
        {"control characters", std::string("a\nb\rc\td\0e", 9), ""},
        {"script end tag", "</script><script>alert(1)</script>", ""},
        {"non-ASCII", "ñandú 漢字 😀", ""},
        {"invalid UTF-8 becomes U+FFFD", "a\xff" "b", "a\uFFFD" "b"},
        {"empty", "", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto literal = framework::js_string_literal(c.text);
        EXPECT_EQ(literal.find("\u2028"), std::string::npos);
        EXPECT_EQ(literal.find("\u2029"), std::string::npos);
        EXPECT_EQ(evaluate(literal), uri_component(c.expected.empty() ? c.text : c.expected));
    }
}

} // namespace
