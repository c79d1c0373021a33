// What the program's scheme answers, straight from the embedded table.
#include "framework/csp.h"
#include "framework/scheme.h"

#include <gtest/gtest.h>

namespace {

std::string header(framework::scheme::Reply const& reply, std::string_view name) {
    for (auto const& [key, value] : reply.headers)
        if (key == name) return value;
    return {};
}

TEST(Scheme, ServesOnlyEmbeddedFilesOnItsOwnHost) {
    struct Case {
        std::string_view name;
        std::string_view uri;
        int status;
        std::string_view mime;
    };
    std::vector<Case> const cases = {
        {"index", "pellmorane://localhost/index.html", 200, "text/html; charset=utf-8"},
        {"root is the index", "pellmorane://localhost/", 200, "text/html; charset=utf-8"},
        {"query and fragment ignored", "pellmorane://localhost/index.html?x=1#y", 200, "text/html; charset=utf-8"},
        {"icon", "pellmorane://localhost/favicon.svg", 200, "image/svg+xml"},
        {"unknown path", "pellmorane://localhost/nope.js", 404, "text/plain; charset=utf-8"},
        {"dot segments are not resolved", "pellmorane://localhost/assets/../index.html", 404, "text/plain; charset=utf-8"},
        {"another host", "pellmorane://example/index.html", 404, "text/plain; charset=utf-8"},
        {"host with a suffix", "pellmorane://localhost.example/index.html", 404, "text/plain; charset=utf-8"},
        {"port", "pellmorane://localhost:8080/index.html", 404, "text/plain; charset=utf-8"},
        {"user", "pellmorane://user@localhost/index.html", 404, "text/plain; charset=utf-8"},
        {"no path", "pellmorane://localhost", 404, "text/plain; charset=utf-8"},
        {"another scheme", "http://localhost/index.html", 404, "text/plain; charset=utf-8"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = framework::scheme::resolve(c.uri);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.mime, c.mime);
        if (c.status == 200 && c.mime.starts_with("text/html")) {
            EXPECT_NE(reply.body.find("id=\"root\""), std::string::npos);
        }
        // Every answer, errors included, carries the policy and is never cached.
        EXPECT_EQ(header(reply, "Content-Security-Policy"), framework::CONTENT_SECURITY_POLICY);
        EXPECT_EQ(header(reply, "Cache-Control"), "no-store");
    }
}

// The web view takes the MIME type from the headers once there are any: without Content-Type among
// them the style sheet was refused (nosniff) and the page showed unstyled. Module scripts need a
// JavaScript type as well.
TEST(Scheme, PageScriptAndStyleSheetCarryTheirTypeInTheHeaders) {
    auto page = framework::scheme::resolve("pellmorane://localhost/index.html");
    ASSERT_EQ(page.status, 200);
    struct Case {
        std::string_view name;
        std::string_view extension;  // of the built file index.html names
        std::string_view type;
    };
    std::vector<Case> const cases = {
        {"module script", ".js\"", "text/javascript; charset=utf-8"},
        {"style sheet", ".css\"", "text/css; charset=utf-8"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // index.html may also preload shared chunks, so the file is found by its extension.
        auto end = page.body.find(c.extension);
        ASSERT_NE(end, std::string::npos) << page.body;
        auto start = page.body.rfind("\"/assets/", end);
        ASSERT_NE(start, std::string::npos) << page.body;
        auto path = page.body.substr(start + 1, end + c.extension.size() - 1 - (start + 1));
        auto file = framework::scheme::resolve("pellmorane://localhost" + path);
        EXPECT_EQ(file.status, 200) << path;
        EXPECT_EQ(header(file, "Content-Type"), c.type);
        EXPECT_EQ(header(file, "X-Content-Type-Options"), "nosniff");
    }
}

} // namespace
