#include "framework/assets.h"
#include "proc/proc.h"
#include "proc/test_home.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;
namespace assets = framework::assets;

namespace {

std::string read_file(fs::path const& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(fs::path const& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Path key -> bytes, for every file of the built interface.
std::map<std::string, std::string> dist_files() {
    std::map<std::string, std::string> files;
    fs::path const dist = PM_UI_DIST_DIR;
    for (auto const& item : fs::recursive_directory_iterator(dist))
        if (item.is_regular_file())
            files["/" + item.path().lexically_relative(dist).generic_string()] = read_file(item.path());
    return files;
}

std::string_view ends_with_any(std::string_view path, std::initializer_list<std::string_view> suffixes) {
    for (auto suffix : suffixes)
        if (path.ends_with(suffix)) return suffix;
    return {};
}

using AssetsTest = proc_test::TempHome;

TEST(Assets, LookupRules) {
    struct Case {
        std::string_view name, request;
        std::optional<std::string_view> found;
    };
    std::vector<Case> const cases = {
        {"root is the index page", "/", "/index.html"},
        {"root with a query", "/?x=1", "/index.html"},
        {"query and fragment ignored", "/index.html?x#y", "/index.html"},
        {"fragment before a question mark", "/index.html#y?x", "/index.html"},
        {"page with a query", "/index.html?echo=1", "/index.html"},
        {"public file", "/favicon.svg", "/favicon.svg"},
        {"dot segments are not resolved", "/../index.html", std::nullopt},
        {"inner dot segment", "/assets/../index.html", std::nullopt},
        {"escaped dots are not decoded", "/assets/%2e%2e", std::nullopt},
        {"escaped slash is not decoded", "/assets%2findex.html", std::nullopt},
        {"double slash is not collapsed", "//index.html", std::nullopt},
        {"unknown file", "/nope", std::nullopt},
        {"folder", "/assets", std::nullopt},
        {"folder with slash", "/assets/", std::nullopt},
        {"trailing slash", "/index.html/", std::nullopt},
        {"case matters", "/INDEX.HTML", std::nullopt},
        {"no leading slash", "index.html", std::nullopt},
        {"empty", "", std::nullopt},
        {"only a query", "?x", std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const* entry = assets::find(c.request);
        if (!c.found) {
            EXPECT_EQ(entry, nullptr) << entry->path;
            continue;
        }
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->path, *c.found);
    }
}

// The program carries the workbench and nothing else: one page, and every other file is reached from it
// (a script, style sheet, font or chunk named in a file already reached).
TEST(Assets, ShipsTheWorkbenchPageAndOnlyWhatItReaches) {
    auto const table = assets::table();
    std::vector<std::string_view> pages;
    for (auto const& entry : table)
        if (entry.path.ends_with(".html")) pages.push_back(entry.path);
    EXPECT_EQ(pages, std::vector<std::string_view>{"/index.html"});

    std::map<std::string_view, std::string> reached;
    std::vector<std::string_view> pending = {"/index.html"};
    while (!pending.empty()) {
        auto const* entry = assets::find(pending.back());
        pending.pop_back();
        ASSERT_NE(entry, nullptr);
        auto text = assets::decompress(*entry);
        ASSERT_TRUE(text.has_value()) << text.error();
        auto const& body = reached[entry->path] = std::move(*text);
        if (!ends_with_any(entry->path, {".html", ".js", ".css"}).empty())
            for (auto const& other : table) {
                auto name = other.path.substr(other.path.rfind('/') + 1);
                if (!reached.contains(other.path) && std::ranges::find(pending, other.path) == pending.end() &&
                    body.find(name) != std::string::npos)
                    pending.push_back(other.path);
            }
    }
    for (auto const& entry : table) EXPECT_TRUE(reached.contains(entry.path)) << entry.path << " is reached from no page";
}

TEST(Assets, EveryBuiltFileIsFoundUnderItsOwnPath) {
    for (auto const& [key, bytes] : dist_files()) {
        SCOPED_TRACE(key);
        auto const* entry = assets::find(key);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->path, key);
    }
}

TEST(Assets, TableIsSortedWithOneEntryPerFileAndMimeByExtension) {
    auto const table = assets::table();
    ASSERT_FALSE(table.empty());
    EXPECT_TRUE(std::ranges::adjacent_find(table, [](auto const& a, auto const& b) { return a.path >= b.path; }) ==
                table.end());
    EXPECT_EQ(table.size(), dist_files().size());

    std::map<std::string_view, std::string_view> const mime = {
        {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},   {".svg", "image/svg+xml"},
        {".woff2", "font/woff2"},
    };
    std::map<std::string_view, int> seen;
    for (auto const& entry : table) {
        SCOPED_TRACE(entry.path);
        auto suffix = ends_with_any(entry.path, {".html", ".js", ".css", ".svg", ".woff2"});
        if (suffix.empty()) continue;
        EXPECT_EQ(entry.mime, mime.at(suffix));
        ++seen[suffix];
    }
    for (auto const& [suffix, type] : mime) {
        SCOPED_TRACE(suffix);
        EXPECT_GT(seen[suffix], 0) << "the built interface has no such file";
    }
}

TEST(Assets, EveryEntryDecompressesToTheBuiltFile) {
    auto const files = dist_files();
    for (auto const& entry : assets::table()) {
        SCOPED_TRACE(entry.path);
        auto file = files.find(std::string(entry.path));
        ASSERT_NE(file, files.end());
        auto plain = assets::decompress(entry);
        ASSERT_TRUE(plain.has_value()) << plain.error();
        EXPECT_EQ(entry.plain_length, file->second.size());
        EXPECT_TRUE(*plain == file->second);
    }
}

// Debian's brotli program, not our decoder, reads the stored bytes.
TEST_F(AssetsTest, BrotliProgramDecodesEveryEntryToTheBuiltFile) {
    auto const files = dist_files();
    auto const blob = root() / "blob.br";
    for (auto const& entry : assets::table()) {
        SCOPED_TRACE(entry.path);
        write_file(blob, {reinterpret_cast<char const*>(entry.data), entry.compressed_length});
        auto run = proc::capture({.program = PM_BROTLI_PROGRAM, .args = {"-d", "-c", blob.string()}}, std::nullopt,
                                 std::chrono::seconds(30));
        ASSERT_TRUE(run.has_value()) << run.error();
        ASSERT_TRUE(run->exit.success()) << run->err;
        EXPECT_TRUE(run->out == files.at(std::string(entry.path)));
    }
}

TEST(Assets, DamagedEntryFailsToDecompress) {
    auto const* index = assets::find("/index.html");
    ASSERT_NE(index, nullptr);
    struct Case {
        std::string_view name;
        assets::Entry entry;
    };
    std::vector<Case> const cases = {
        {"stored bytes cut short",
         {index->path, index->mime, index->data, index->compressed_length / 2, index->plain_length}},
        {"plain length too small",
         {index->path, index->mime, index->data, index->compressed_length, index->plain_length - 1}},
        {"plain length too large",
         {index->path, index->mime, index->data, index->compressed_length, index->plain_length + 1}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto plain = assets::decompress(c.entry);
        ASSERT_FALSE(plain.has_value());
        EXPECT_EQ(plain.error(), "El archivo embebido /index.html está dañado.");
    }
}

TEST(Assets, EmptyFileDecompressesToNothing) {
    std::uint8_t stored[16];
    std::size_t stored_length = sizeof stored;
    ASSERT_TRUE(BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC, 0, nullptr,
                                      &stored_length, stored));
    auto plain = assets::decompress({"/empty.txt", "text/plain; charset=utf-8", stored, stored_length, 0});
    ASSERT_TRUE(plain.has_value()) << plain.error();
    EXPECT_EQ(*plain, "");
}

TEST_F(AssetsTest, EmbedderRefusesAFolderWithoutIndexPage) {
    auto const dist = root() / "dist";
    write_file(dist / "assets/app.js", "x");
    auto const out = root() / "gen/ui_assets.cpp";

    auto run = proc::capture({.program = PM_EMBED_ASSETS_PROGRAM, .args = {dist.string(), out.string()}},
                             std::nullopt, std::chrono::seconds(60));

    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_EQ(run->exit.code, 1);
    EXPECT_NE(run->err.find(dist.string()), std::string::npos) << run->err;
    EXPECT_NE(run->err.find("npm run build"), std::string::npos) << run->err;
    EXPECT_FALSE(fs::exists(out));
}

// A second table (the test programs' pages) has a name of its own and a page of its own that must be built.
TEST_F(AssetsTest, EmbedderNamesTheTableAndChecksItsPage) {
    auto const dist = root() / "dist";
    write_file(dist / "first-check.html", "<!doctype html>");
    struct Case {
        std::string_view name;
        std::vector<std::string> args;
        int code;
        std::string_view found;  // in the generated file, or in the error output
    };
    std::vector<Case> const cases = {
        {"named table", {"pages_table", "first-check.html"}, 0, "std::span<Entry const> pages_table() { return ENTRIES; }"},
        {"default table wants index.html", {}, 1, "index.html is missing"},
        {"named page missing", {"pages_table", "other.html"}, 1, "other.html is missing"},
        {"name that is no identifier", {"pages() {} int x", "first-check.html"}, 2, "usage: embed_assets"},
        {"name without a page", {"pages_table"}, 2, "usage: embed_assets"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const out = root() / "gen/table.cpp";
        fs::remove(out);
        std::vector<std::string> args = {dist.string(), out.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto run = proc::capture({.program = PM_EMBED_ASSETS_PROGRAM, .args = args}, std::nullopt, std::chrono::seconds(60));
        ASSERT_TRUE(run.has_value()) << run.error();
        EXPECT_EQ(run->exit.code, c.code) << run->err;
        auto const text = c.code == 0 ? read_file(out) : run->err;
        EXPECT_NE(text.find(c.found), std::string::npos) << text;
        if (c.code != 0) {
            EXPECT_FALSE(fs::exists(out));
        }
    }
}

TEST_F(AssetsTest, EmbedderWritesTheSameSortedTableEveryRun) {
    auto const dist = root() / "dist";
    write_file(dist / "index.html", "<!doctype html>");
    write_file(dist / "assets/z.css", "body{}");
    write_file(dist / "assets/a b\"c.JS", "1");
    write_file(dist / "empty.bin", "");
    write_file(dist / "B.txt", "upper case sorts first");

    // The third run writes over the first one's unchanged table, which must stay the same file.
    std::vector<std::string> outputs;
    std::vector<ino_t> inodes;
    for (auto name : {"first/ui_assets.cpp", "second/ui_assets.cpp", "first/ui_assets.cpp"}) {
        auto const out = root() / name;
        auto run = proc::capture({.program = PM_EMBED_ASSETS_PROGRAM, .args = {dist.string(), out.string()}},
                                 std::nullopt, std::chrono::seconds(60));
        ASSERT_TRUE(run.has_value()) << run.error();
        ASSERT_TRUE(run->exit.success()) << run->err;
        EXPECT_EQ(std::distance(fs::directory_iterator(out.parent_path()), fs::directory_iterator()), 1)
            << "a temporary file was left behind";
        outputs.push_back(read_file(out));
        struct stat info {};
        ASSERT_EQ(::stat(out.c_str(), &info), 0);
        inodes.push_back(info.st_ino);
    }
    EXPECT_EQ(outputs[0], outputs[1]);
    EXPECT_EQ(outputs[0], outputs[2]);
    EXPECT_EQ(inodes[0], inodes[2]);

    std::vector<std::string_view> const rows = {
        R"({"/B.txt", "text/plain; charset=utf-8", BLOB_0, )",
        R"({"/assets/a b\042c.JS", "text/javascript; charset=utf-8", BLOB_1, )",
        R"({"/assets/z.css", "text/css; charset=utf-8", BLOB_2, )",
        R"({"/empty.bin", "application/octet-stream", BLOB_3, )",
        R"({"/index.html", "text/html; charset=utf-8", BLOB_4, )",
    };
    std::size_t at = 0;
    for (auto row : rows) {
        SCOPED_TRACE(row);
        auto found = outputs[0].find(row, at);
        ASSERT_NE(found, std::string::npos);
        at = found;
    }
    auto const empty_row = outputs[0].find("/empty.bin");
    auto const empty_line = outputs[0].substr(empty_row, outputs[0].find('\n', empty_row) - empty_row);
    EXPECT_TRUE(empty_line.ends_with(", 0},")) << empty_line;
}

} // namespace
