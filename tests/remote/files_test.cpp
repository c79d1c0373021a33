#include "remote_fixture.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace {

using remote_test::exchange;
using remote_test::get;
using remote_test::RemoteFixture;
using remote_test::write_file;

TEST(PwaRelativePath, OnlyPlainComponentsPass) {
    struct Case {
        std::string_view path, file;
    };
    std::vector<Case> const cases{
        {"/", "pwa.html"},
        {"", "pwa.html"},
        {"/sw.js", "sw.js"},
        {"/assets/app.js", "assets/app.js"},
        {"//etc/passwd", "etc/passwd"}, // leading slashes dropped: inside the folder
        {"/../etc/passwd", "pwa.html"},
        {"/a/../../x", "pwa.html"},
        {"/./x", "pwa.html"},
        {"/a\\..\\x", "pwa.html"},
        {"/C:/x", "pwa.html"},
        {"/%2e%2e/x", "%2e%2e/x"}, // not decoded: names a file that is not there
        {"/.well-known/x", ".well-known/x"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(remote::pwa_relative_path(c.path), c.file);
    }
}

TEST(ContentType, TableByCaseSensitiveExtension) {
    struct Case {
        std::string_view name, type;
    };
    std::vector<Case> const cases{
        {"a.js", "text/javascript; charset=utf-8"},  {"a.mjs", "text/javascript; charset=utf-8"},
        {"a.css", "text/css; charset=utf-8"},        {"pwa.html", "text/html; charset=utf-8"},
        {"a.json", "application/json"},              {"m.webmanifest", "application/manifest+json"},
        {"a.png", "image/png"},                      {"a.svg", "image/svg+xml"},
        {"a.ico", "image/x-icon"},                   {"a.ttf", "font/ttf"},
        {"a.woff2", "font/woff2"},                   {"a.woff", "application/octet-stream"},
        {"A.JS", "application/octet-stream"},        {"README", "application/octet-stream"},
        {"d.js/x", "application/octet-stream"},      {"a.", "application/octet-stream"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(remote::content_type(c.name), c.type);
    }
}

class FilesTest : public RemoteFixture {
protected:
    std::filesystem::path pwa() const { return root() / "dist-pwa"; }
};

TEST_F(FilesTest, ServesFilesWithTypesAndCaching) {
    write_file(pwa() / "pwa.html", "entry");
    write_file(pwa() / "sw.js", "worker");
    write_file(pwa() / "assets" / "app.js", "module");
    write_file(pwa() / "assets" / "font.woff2", "font");
    write_file(pwa() / "LOUD.JS", "loud");
    write_file(root() / "secret.txt", "secret");
    pwa_candidates = {(root() / "missing").string(), pwa().string()};
    auto state = start("tok");
    struct Case {
        std::string target, body, type, cache;
    };
    std::string const html = "text/html; charset=utf-8", js = "text/javascript; charset=utf-8";
    std::string const week = "public, max-age=604800";
    std::vector<Case> const cases{
        {"/", "entry", html, "no-cache"},
        {"/deep/unknown/path?x=1", "entry", html, "no-cache"},
        {"/sw.js", "worker", js, "no-cache"},
        {"/assets/app.js", "module", js, week},
        {"/assets/font.woff2", "font", "font/woff2", week},
        {"/LOUD.JS", "loud", "application/octet-stream", week},
        {"/assets", "entry", html, "no-cache"},
        {"/../secret.txt", "entry", html, "no-cache"},
        {"/a/../../secret.txt", "entry", html, "no-cache"},
        {"/%2e%2e/secret.txt", "entry", html, "no-cache"},
        {"//etc/passwd", "entry", html, "no-cache"},
        {"/C:/secret.txt", "entry", html, "no-cache"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.target);
        auto reply = exchange("127.0.0.1", port, get(c.target));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
        EXPECT_EQ(reply->body, c.body);
        EXPECT_EQ(reply->header("Content-Type"), c.type);
        EXPECT_EQ(reply->header("Cache-Control"), c.cache);
    }
}

TEST_F(FilesTest, CompressedCopyTheBrowserTakes) {
    write_file(pwa() / "pwa.html", "entry");
    write_file(pwa() / "pwa.html.br", "entry-br");
    write_file(pwa() / "assets" / "app.js", "module");
    write_file(pwa() / "assets" / "app.js.br", "module-br");
    write_file(pwa() / "assets" / "app.js.gz", "module-gz");
    write_file(pwa() / "assets" / "plain.css", "css");
    write_file(pwa() / "icon.png", "png");
    write_file(pwa() / "icon.png.br", "png-br");
    pwa_candidates = {pwa().string()};
    auto state = start("tok");
    struct Case {
        std::string target, accept, body, encoding;
    };
    std::vector<Case> const cases{
        {"/assets/app.js", "gzip, deflate, br, zstd", "module-br", "br"},
        {"/assets/app.js", "GZIP", "module-gz", "gzip"},
        {"/assets/app.js", "br;q=0, gzip;q=0.5", "module-gz", "gzip"},
        {"/assets/app.js", "br;q=0.000, gzip;q=0", "module", ""},
        {"/assets/app.js", "*", "module-br", "br"},
        {"/assets/app.js", "identity", "module", ""},
        {"/assets/app.js", "", "module", ""},
        {"/", "gzip, br", "entry-br", "br"},
        {"/unknown/route", "gzip", "entry", ""},
        {"/assets/plain.css", "br", "css", ""},
        {"/icon.png", "br", "png", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.target + " / " + c.accept);
        auto reply = exchange("127.0.0.1", port, get(c.target, c.accept.empty() ? "" : "Accept-Encoding: " + c.accept + "\r\n"));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
        EXPECT_EQ(reply->body, c.body);
        EXPECT_EQ(reply->header("Content-Encoding").value_or(""), c.encoding);
        EXPECT_EQ(reply->header("Vary").has_value(), c.target != "/icon.png");
    }
    // The copy keeps the plain file's type and caching.
    auto reply = exchange("127.0.0.1", port, get("/assets/app.js", "Accept-Encoding: br\r\n"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header("Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_EQ(reply->header("Cache-Control"), "public, max-age=604800");
}

TEST_F(FilesTest, NoFolderAnywhereGivesBuildHint) {
    write_file(root() / "empty" / "index.html", "not the entry");
    pwa_candidates = {(root() / "empty").string(), (root() / "missing").string()};
    auto state = start("tok");
    for (std::string target : {"/", "/sw.js", "/oc"}) {
        SCOPED_TRACE(target);
        auto reply = exchange("127.0.0.1", port, get(target));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 503);
        EXPECT_EQ(reply->header("Content-Type"), "text/plain; charset=UTF-8");
        EXPECT_EQ(reply->body, "La app del celular no está compilada: corré npm run build:pwa");
    }
}

TEST_F(FilesTest, FirstCandidateWithEntryWins) {
    write_file(root() / "first" / "pwa.html", "first");
    write_file(root() / "second" / "pwa.html", "second");
    EXPECT_EQ(remote::pwa_dir({(root() / "none").string(), (root() / "first").string(), (root() / "second").string()}),
              (root() / "first").string());
    std::filesystem::create_directories(root() / "folder-entry" / "pwa.html");
    EXPECT_EQ(remote::pwa_dir({(root() / "folder-entry").string(), (root() / "second").string()}),
              (root() / "second").string());
}

// The directives of a policy header ("a x y; b z"), each with its sources.
std::map<std::string, std::vector<std::string>> directives(std::string_view policy) {
    std::map<std::string, std::vector<std::string>> out;
    std::istringstream list{std::string(policy)};
    for (std::string item; std::getline(list, item, ';');) {
        std::istringstream words(item);
        std::string name;
        if (!(words >> name)) continue;
        auto& sources = out[name];
        for (std::string source; words >> source;) sources.push_back(source);
    }
    return out;
}

// Every answer of the app's files, the plain-text ones included: the token the phone keeps is only as safe
// as the page that can read it.
void expect_page_headers(remote_test::Reply const& reply) {
    EXPECT_EQ(reply.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(reply.header("Referrer-Policy"), "no-referrer");
    auto policy = reply.header("Content-Security-Policy");
    ASSERT_TRUE(policy);
    auto d = directives(*policy);
    using Sources = std::vector<std::string>;
    EXPECT_EQ(d["default-src"], Sources{"'self'"});
    EXPECT_EQ(d["script-src"], Sources{"'self'"});
    EXPECT_EQ(d["object-src"], Sources{"'none'"});
    EXPECT_EQ(d["base-uri"], Sources{"'none'"});
    EXPECT_EQ(d["frame-ancestors"], Sources{"'none'"});
    // Nothing from another origin and nothing inline or evaluated, in any directive.
    for (auto const& [name, sources] : d) {
        for (auto const& source : sources) {
            SCOPED_TRACE(name + " " + source);
            EXPECT_TRUE(source == "'self'" || source == "'none'" || source == "blob:" || source == "data:");
        }
    }
}

TEST_F(FilesTest, EveryAnswerCarriesThePagePolicy) {
    write_file(pwa() / "pwa.html", "entry");
    write_file(pwa() / "sw.js", "worker");
    write_file(pwa() / "assets" / "app.js", "module");
    write_file(pwa() / "assets" / "app.js.br", "module-br");
    std::filesystem::create_symlink("/proc/self/mem", pwa() / "broken.js");
    pwa_candidates = {pwa().string()};
    auto state = start("tok");
    struct Case {
        std::string target, accept;
        int status;
    };
    std::vector<Case> const cases{
        {"/", "", 200},
        {"/sw.js", "", 200},
        {"/assets/app.js", "", 200},
        {"/assets/app.js", "br", 200},
        {"/deep/unknown", "", 200},
        {"/broken.js", "", 404},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.target + " / " + c.accept);
        auto reply = exchange("127.0.0.1", port, get(c.target, c.accept.empty() ? "" : "Accept-Encoding: " + c.accept + "\r\n"));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
        expect_page_headers(*reply);
    }
    pwa_candidates = {(root() / "missing").string()};
    auto unbuilt = exchange("127.0.0.1", port, get("/"));
    ASSERT_TRUE(unbuilt);
    EXPECT_EQ(unbuilt->status, 503);
    expect_page_headers(*unbuilt);
}

TEST_F(FilesTest, UnreadableFileGivesNotFound) {
    write_file(pwa() / "pwa.html", "entry");
    // A regular file whose read fails after a successful open, like one removed under the reader.
    std::filesystem::create_symlink("/proc/self/mem", pwa() / "broken.js");
    pwa_candidates = {pwa().string()};
    auto state = start("tok");
    auto reply = exchange("127.0.0.1", port, get("/broken.js"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 404);
    EXPECT_EQ(reply->body, "no encontrado");
}

} // namespace
