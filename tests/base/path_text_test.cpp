#include "base/path_text.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace {

using namespace std::string_literals;

TEST(PathText, EscapesOnlyWhatIsNotText) {
    struct Case {
        char const* name;
        std::string bytes;
        std::string text;
    };
    Case const cases[] = {
        {"plain name", "/home/u/src/main.cpp", "/home/u/src/main.cpp"},
        {"letters and emoji", "/p/a\xC3\xB1o/\xF0\x9F\x98\x80.txt", "/p/a\xC3\xB1o/\xF0\x9F\x98\x80.txt"},
        {"direction control stays", "/p/abc\xE2\x80\xAEtxt.exe", "/p/abc\xE2\x80\xAEtxt.exe"},
        {"a valid U+FFFD stays", "/p/x\xEF\xBF\xBD.txt", "/p/x\xEF\xBF\xBD.txt"},
        {"backslash, percent and newline stay", "/p/a\\b%ff\nc", "/p/a\\b%ff\nc"},
        {"empty", "", ""},
        {"two invalid bytes", "/p/bad\xFF\xFE.txt", "/p/bad\0ff\0fe.txt"s},
        {"each byte of a cut form", "a\xE2\x82z", "a\0e2\082z"s},
        {"overlong form", "\xC0\xAF", "\0c0\0af"s},
        {"surrogate", "\xED\xA0\x80", "\0ed\0a0\080"s},
        {"form cut at the end", "ok\xF0\x9F\x98", "ok\0f0\09f\098"s},
        {"NUL byte", "a\0b"s, "a\0" "00b"s},
        {"hex digits after an escape", "\xFF" "ab", "\0ffab"s},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(base::path_text(c.bytes), c.text);
        auto back = base::path_bytes(c.text);
        ASSERT_TRUE(back.has_value()) << back.error();
        EXPECT_EQ(*back, c.bytes);
    }
}

TEST(PathText, ArbitraryBytesRoundTripAndNeverCollide) {
    std::mt19937 random(20260101);
    // Bytes drawn mostly from the ones that make and break UTF-8, so most strings are ill-formed somewhere.
    std::string const alphabet = "a./\0\x7F\x80\xBF\xC2\xC3\xA9\xE2\x82\xAC\xED\xA0\xF0\x9F\x98\xF4\x90\xFE\xFF"s;
    std::set<std::string> bytes_seen;
    std::set<std::string> texts_seen;
    for (int round = 0; round < 20000; ++round) {
        std::string bytes;
        auto length = random() % 9;
        for (unsigned k = 0; k < length; ++k) bytes += alphabet[random() % alphabet.size()];
        std::string text = base::path_text(bytes);
        auto back = base::path_bytes(text);
        ASSERT_TRUE(back.has_value()) << back.error();
        ASSERT_EQ(*back, bytes);
        // One text per byte string: two different names never share a text form.
        if (bytes_seen.insert(bytes).second) {
            ASSERT_TRUE(texts_seen.insert(text).second);
        }
        // An escaped form is never a text that names a file by itself.
        bool escaped = text != bytes;
        ASSERT_EQ(escaped, text.find('\0') != std::string::npos);
    }
}

TEST(PathText, RefusesTextsNoPathWrites) {
    struct Case {
        char const* name;
        std::string text;
    };
    Case const cases[] = {
        {"escape cut short", "bad\0f"s},
        {"escape at the end", "bad\0"s},
        {"not hex", "bad\0zz.txt"s},
        {"upper-case hex", "bad\0FF.txt"s},
        {"an escaped ASCII letter", "\0" "41"s},
        {"an escaped well-formed letter", "\0c3\0a9"s},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = base::path_bytes(c.text);
        ASSERT_FALSE(bytes.has_value());
        EXPECT_TRUE(bytes.error().starts_with("ruta inválida: ")) << bytes.error();
        EXPECT_EQ(bytes.error().find('\0'), std::string::npos);
    }
}

TEST(PathText, ReadsAListInPlace) {
    std::vector<std::string> paths{"a.txt", "bad\0ff.txt"s};
    ASSERT_TRUE(base::read_paths(paths));
    EXPECT_EQ(paths, (std::vector<std::string>{"a.txt", "bad\xFF.txt"}));
    std::vector<std::string> refused{"a.txt", "bad\0zz"s};
    auto read = base::read_paths(refused);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "ruta inválida: bad\\0zz");
}

} // namespace
