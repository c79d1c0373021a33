#include "fs/fs.h"
#include "base/path_text.h"
#include "base/text.h"
#include "fs/describe.h"
#include "fs_test_support.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace {

using fs_test::write_text;

class ReadTest : public fs_test::TempFolder {};

std::vector<std::string> names(std::vector<fs::FsEntry> const& entries) {
    std::vector<std::string> out;
    for (auto const& entry : entries) out.push_back(entry.name);
    return out;
}

TEST_F(ReadTest, ReadDirPutsFoldersFirstThenLowerCasedNamesAndHidesDotGit) {
    write_text(path("d/b.txt"), "bb");
    write_text(path("d/A.txt"), "a");
    std::filesystem::create_directories(path("d/src"));
    std::filesystem::create_directories(path("d/node_modules"));
    std::filesystem::create_directories(path("d/.git"));
    write_text(path("d/dist"), "a file named like a heavy folder");
    std::filesystem::create_directories(path("d/Dist2"));
    std::filesystem::create_directories(path("d/Build"));

    auto entries = fs::read_dir(path("d"));
    ASSERT_TRUE(entries) << entries.error();
    EXPECT_EQ(names(*entries), (std::vector<std::string>{"Build", "Dist2", "node_modules", "src", "A.txt", "b.txt", "dist"}));
    for (auto const& entry : *entries) {
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(entry.heavy, entry.name == "node_modules"); // case-sensitive, folders only
        EXPECT_EQ(entry.path, path("d") + "/" + entry.name);
        if (entry.is_dir) { EXPECT_EQ(entry.size, 0u); }
    }
    EXPECT_EQ(entries->at(5).size, 2u);
}

TEST_F(ReadTest, ReadDirOrdersByFullUnicodeLowerCaseAndKeepsListingOrderForEqualKeys) {
    for (auto const* name : {"Zeta", "éclair", "Élan", "ÉCLAIR", "eclair", "ab", "a"}) write_text(path(std::string("d/") + name), "");
    auto entries = fs::read_dir(path("d"));
    ASSERT_TRUE(entries) << entries.error();
    auto got = names(*entries);
    // "a" is a prefix of "ab"; "é" (C3 A9) sorts after every ASCII letter by bytes.
    std::vector<std::string> head(got.begin(), got.begin() + 4);
    EXPECT_EQ(head, (std::vector<std::string>{"a", "ab", "eclair", "Zeta"}));
    // The two names that lower-case alike keep the order in which the folder lists them.
    std::vector<std::string> listed;
    for (auto const& entry : std::filesystem::directory_iterator(path("d"))) {
        auto name = entry.path().filename().string();
        if (name == "éclair" || name == "ÉCLAIR") listed.push_back(name);
    }
    std::vector<std::string> sorted;
    for (auto const& name : got)
        if (name == "éclair" || name == "ÉCLAIR") sorted.push_back(name);
    EXPECT_EQ(sorted, listed);
    EXPECT_EQ(got.back(), "\xC3\x89lan"); // "éclair" < "élan"
}

TEST_F(ReadTest, ReadDirJoinsPathsAndReportsLinksAndBadNames) {
    std::filesystem::create_directories(path("d/real"));
    std::filesystem::create_directory_symlink("real", path("d/to_dir"));
    std::filesystem::create_symlink("missing-target-name", path("d/dangling"));
    write_text(path(std::string("d/bad\xFF" "name")), "x");

    struct Case {
        std::string name, dir;
    };
    for (auto const& c : {Case{"plain", path("d")}, Case{"trailing slash", path("d") + "/"}}) {
        SCOPED_TRACE(c.name);
        auto entries = fs::read_dir(c.dir);
        ASSERT_TRUE(entries) << entries.error();
        ASSERT_EQ(entries->size(), 4u);
        auto const& to_dir = entries->at(1);
        EXPECT_EQ(to_dir.name, "to_dir");
        EXPECT_TRUE(to_dir.is_dir);
        EXPECT_EQ(to_dir.path, path("d") + "/to_dir");
        auto const& bad = entries->at(2);
        // A name that is not UTF-8 is listed in its escaped text form, which reads back to the name's bytes.
        EXPECT_EQ(bad.name, std::string("bad\0ffname", 10));
        EXPECT_EQ(bad.path, path("d") + std::string("/bad\0ffname", 11));
        auto bytes = base::path_bytes(bad.path);
        ASSERT_TRUE(bytes) << bytes.error();
        auto opened = fs::read_file(*bytes);
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_EQ(opened->content, "x");
        auto const& dangling = entries->at(3);
        EXPECT_EQ(dangling.name, "dangling");
        EXPECT_FALSE(dangling.is_dir);
        EXPECT_EQ(dangling.size, std::string("missing-target-name").size()); // the link's own size
    }
}

TEST_F(ReadTest, ReadDirFailures) {
    write_text(path("file"), "x");
    std::filesystem::create_directories(path("locked"));
    chmod(path("locked").c_str(), 0);
    struct Case {
        std::string name, dir, error;
        bool root_only;
    };
    Case const cases[] = {
        {"missing", path("nope"), "la carpeta no existe: " + path("nope"), false},
        {"a file", path("file"), "la carpeta no existe: " + path("file"), false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto entries = fs::read_dir(c.dir);
        ASSERT_FALSE(entries);
        EXPECT_EQ(entries.error(), c.error);
    }
    auto empty = fs::read_dir(path("locked"));
    if (geteuid() != 0) { // root reads any folder; the refusal is run unprivileged in the write tests
        ASSERT_FALSE(empty);
        EXPECT_EQ(empty.error(), "no se pudo leer " + path("locked") + ": Permission denied");
    }
}

TEST_F(ReadTest, ReadFileCases) {
    constexpr std::size_t MIB = 1024 * 1024;
    struct Case {
        std::string name, bytes;
        std::string content, error;
        bool bom = false;
    };
    std::string nul_at_8000 = "\xEF\xBB\xBF" + std::string(8000, 'a') + std::string(1, '\0');
    std::string nul_at_7999 = std::string(7999, 'a') + std::string(1, '\0');
    std::vector<Case> const cases = {
        {"plain", "hola\r\nmundo", "hola\r\nmundo", ""},
        {"bom only", "\xEF\xBB\xBF", "", "", true},
        {"two bom bytes", "\xEF\xBB", "\xEF\xBF\xBD", ""},
        {"bom and text", "\xEF\xBB\xBFtexto", "texto", "", true},
        {"utf-16", std::string("h\0o\0l\0a\0", 8), "", "binary"},
        {"zero at 7999", nul_at_7999, "", "binary"},
        {"zero at 8000 after the bom", nul_at_8000, nul_at_8000.substr(3), "", true},
        {"invalid utf-8", "a\xFF" "b\xE2\x82", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD", ""},
        {"exactly 10 MiB", std::string(10 * MIB, 'x'), std::string(10 * MIB, 'x'), ""},
        {"one byte more", std::string(10 * MIB + 1, 'x'), "", "archivo demasiado grande para abrir (10.0 MB)"},
        {"10.5 MiB", std::string(11'010'048, 'x'), "", "archivo demasiado grande para abrir (10.5 MB)"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(path("f"), c.bytes);
        auto content = fs::read_file(path("f"));
        // The page's form of the same read, written straight to JSON text.
        auto text = fs::read_file_json(path("f"));
        if (!c.error.empty()) {
            ASSERT_FALSE(content);
            EXPECT_EQ(content.error(), c.error);
            ASSERT_FALSE(text);
            EXPECT_EQ(text.error(), c.error);
            continue;
        }
        ASSERT_TRUE(content) << content.error();
        EXPECT_EQ(content->content, c.content);
        EXPECT_EQ(content->bom, c.bom);
        EXPECT_EQ(content->size, c.bytes.size());
        EXPECT_EQ(content->mtime, fs::stat(path("f")).mtime);
        ASSERT_TRUE(text) << text.error();
        EXPECT_TRUE(*text == json::dump(json::write(*content)));
    }
}

TEST_F(ReadTest, ReadFileAndBase64RefuseWhatIsNotARegularFile) {
    std::filesystem::create_directories(path("folder"));
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    struct Case {
        std::string name, file, text_error, base64_error;
    };
    Case const cases[] = {
        {"missing", path("nope"), "el archivo no existe: " + path("nope"), "metadata falló: No such file or directory"},
        {"folder", path("folder"), "el archivo no existe: " + path("folder"), "no se pudo leer: Is a directory"},
        // A FIFO with no writer would block a reader forever; a device never ends.
        {"fifo", path("fifo"), "el archivo no existe: " + path("fifo"), "no se pudo leer: not a regular file"},
        {"device", "/dev/zero", "el archivo no existe: /dev/zero", "no se pudo leer: not a regular file"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto text = fs::read_file(c.file);
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error(), c.text_error);
        auto base64 = fs::read_base64(c.file);
        ASSERT_FALSE(base64);
        EXPECT_EQ(base64.error(), c.base64_error);
    }
}

TEST_F(ReadTest, ANameThatIsNotUtf8SaysSoInsteadOfThatItIsMissing) {
    write_text(path(std::string("bad\xFF" "name.txt")), "x");
    std::filesystem::create_directories(path(std::string("dir\xFF")));
    auto entries = fs::read_dir(root().string());
    ASSERT_TRUE(entries) << entries.error();
    std::string const shown_file = path("bad\xEF\xBF\xBDname.txt"), shown_dir = path("dir\xEF\xBF\xBD");
    std::string const unreadable = "el nombre no es UTF-8 válido y no se puede mostrar, así que no se puede abrir desde acá "
                                   "(renombralo desde una terminal): ";
    auto text = fs::read_file(shown_file);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), unreadable + shown_file);
    auto base64 = fs::read_base64(shown_file);
    ASSERT_FALSE(base64);
    EXPECT_EQ(base64.error(), unreadable + shown_file);
    auto listing = fs::read_dir(shown_dir);
    ASSERT_FALSE(listing);
    EXPECT_EQ(listing.error(), unreadable + shown_dir);
}

TEST_F(ReadTest, ReadLimitedNeverReadsPastTheLimitWhenTheSizeLies) {
    // /proc files report size 0 and still hold bytes: the same as a file that grew after its size was read.
    struct stat status {};
    auto bytes = fs::read_limited("/proc/self/maps", 16, &status);
    ASSERT_FALSE(bytes);
    EXPECT_TRUE(bytes.error().too_big);
    EXPECT_EQ(bytes.error().size, 17u);
}

TEST_F(ReadTest, ReadBase64Cases) {
    constexpr std::size_t MIB = 1024 * 1024;
    struct Case {
        std::string name;
        std::size_t size;
        std::string bytes, expected, error;
    };
    std::vector<Case> const cases = {
        {"empty", 0, "", "", ""},
        {"one byte", 1, "A", "QQ==", ""},
        {"two bytes", 2, "\xFF\xFE", "//4=", ""},
        {"three bytes", 3, "\xFB\xFF\x00", "+/8A", ""},
        {"exactly 20 MiB", 20 * MIB, "", "", ""},
        {"one byte more", 20 * MIB + 1, "", "", "archivo demasiado grande para previsualizar"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.bytes.empty() && c.size) {
            int fd = ::open(path("f").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(ftruncate(fd, static_cast<off_t>(c.size)), 0);
            ::close(fd);
        } else {
            write_text(path("f"), std::string(c.bytes.data(), c.size));
        }
        auto encoded = fs::read_base64(path("f"));
        if (!c.error.empty()) {
            ASSERT_FALSE(encoded);
            EXPECT_EQ(encoded.error(), c.error);
            continue;
        }
        ASSERT_TRUE(encoded) << encoded.error();
        if (c.size > 3) {
            EXPECT_EQ(encoded->size(), 4 * ((c.size + 2) / 3));
            EXPECT_EQ(encoded->find('\n'), std::string::npos);
        } else {
            EXPECT_EQ(*encoded, c.expected);
        }
    }
}

TEST_F(ReadTest, StatAndModificationTimes) {
    write_text(path("f"), "12345");
    std::filesystem::create_directories(path("dir"));
    std::filesystem::create_directory_symlink(path("dir"), path("to_dir"));
    struct Case {
        std::string name, file;
        bool exists, is_dir;
        std::uint64_t size;
    };
    Case const cases[] = {
        {"missing", path("nope"), false, false, 0},
        {"file", path("f"), true, false, 5},
        {"folder", path("dir"), true, true, 0},
        {"link to a folder", path("to_dir"), true, true, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto status = fs::stat(c.file);
        EXPECT_EQ(status.exists, c.exists);
        EXPECT_EQ(status.is_dir, c.is_dir);
        if (!c.is_dir) { EXPECT_EQ(status.size, c.size); }
        if (!c.exists) { EXPECT_EQ(status.mtime, 0u); }
    }

    struct Time {
        std::string name;
        timespec when;
        std::uint64_t ms;
    };
    Time const times[] = {
        {"nanoseconds truncated", {1'700'000'000, 987'654'321}, 1'700'000'000'987ull},
        {"epoch", {0, 0}, 0},
        {"before 1970", {-86'400, 500'000'000}, 0},
    };
    for (auto const& t : times) {
        SCOPED_TRACE(t.name);
        timespec both[2] = {t.when, t.when};
        ASSERT_EQ(utimensat(AT_FDCWD, path("f").c_str(), both, 0), 0);
        EXPECT_EQ(fs::stat(path("f")).mtime, t.ms);
        struct stat raw {};
        ASSERT_EQ(::stat(path("f").c_str(), &raw), 0);
        EXPECT_EQ(fs::mtime_ms(raw), t.ms);
    }
}

TEST(FsText, LossyUtf8) {
    struct Case {
        std::string name, input, lossy;
    };
    Case const lossy[] = {
        {"ascii", "abc", "abc"},
        {"valid two-byte", "ñ", "ñ"},
        {"lone continuation", "a\x80" "b", "a\xEF\xBF\xBD" "b"},
        {"truncated three-byte sequence is one replacement", "\xE2\x82", "\xEF\xBF\xBD"},
        {"surrogate bytes", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"overlong", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (auto const& c : lossy) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(base::lossy_utf8(c.input), c.lossy);
    }
}

} // namespace
