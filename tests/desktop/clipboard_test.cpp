// The CLIPBOARD selection against xclip, the other clipboard client.

#include "fixtures/zoo_driver.h"

#include "desktop/win/clipboard.h"

#include "base/text.h"

#include <gtest/gtest.h>

namespace {

using desktop_test::output_of;

std::string xclip_out(char const* target = "UTF8_STRING") {
    return output_of({"xclip", "-o", "-selection", "clipboard", "-t", target});
}

std::size_t utf16_units(std::string const& text) {
    std::size_t units = 0;
    for (unsigned char byte : text) {
        if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;
    }
    return units;
}

// xclip holding the clipboard in the foreground until killed, with `text` of the given target.
class XclipOwner {
public:
    XclipOwner(std::string const& text, char const* target = "UTF8_STRING") {
        proc::SpawnOptions options;
        options.program = "xclip";
        options.args = {"-i", "-quiet", "-selection", "clipboard", "-t", target};
        options.pipe_stdin = true;
        m_process = std::move(*proc::Process::spawn(options));
        std::size_t done = 0;
        while (done < text.size()) {
            auto wrote = ::write(m_process->stdin_fd(), text.data() + done, text.size() - done);
            if (wrote <= 0) break;
            done += static_cast<std::size_t>(wrote);
        }
        m_process->close_stdin();
        // xclip owns the selection once it has read its input; the earlier owner may offer the same target,
        // so only xclip's own text shows that it took over.
        for (int i = 0; i < 250; ++i) {
            if (output_of({"xclip", "-o", "-selection", "clipboard", "-t", target}) == text) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

private:
    std::unique_ptr<proc::Process> m_process;
};

TEST(Clipboard, WrittenTextStaysAfterTheCallWithUnixLineEnds) {
    ASSERT_TRUE(clipboard::write_text("a\r\nb"));
    EXPECT_EQ(xclip_out(), "a\nb");
    EXPECT_EQ(xclip_out(), "a\nb") << "a second paste still gets it";
    EXPECT_EQ(xclip_out("STRING"), "a\nb");
    auto targets = xclip_out("TARGETS");
    for (char const* target : {"UTF8_STRING", "STRING", "TEXT", "text/plain;charset=utf-8"}) {
        EXPECT_NE(targets.find(target), std::string::npos) << target;
    }
    auto read = clipboard::read_text();
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, "a\nb");
}

TEST(Clipboard, EmptyTextIsStillOursAndText) {
    ASSERT_TRUE(clipboard::write_text(""));
    EXPECT_NE(xclip_out("TARGETS").find("UTF8_STRING"), std::string::npos);
    EXPECT_EQ(xclip_out(), "");
    EXPECT_EQ(clipboard::read_text().value_or("x"), "");
}

TEST(Clipboard, WritesKeepTheFirst200000Characters) {
    struct Case {
        char const* name;
        std::string unit;
    };
    // 200000 emoji are 800000 bytes: sent in INCR chunks.
    Case const cases[] = {{"ASCII", "x"}, {"emoji", "\xF0\x9F\x98\x80"}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        for (int i = 0; i < 250000; ++i) text += c.unit;
        ASSERT_TRUE(clipboard::write_text(text));
        auto pasted = xclip_out();
        EXPECT_EQ(pasted.size(), 200000 * c.unit.size());
        EXPECT_TRUE(pasted == text.substr(0, 200000 * c.unit.size()));
    }
}

TEST(Clipboard, ReadsKeep200000Utf16Units) {
    struct Case {
        char const* name;
        std::string unit;
        std::size_t kept;
    };
    // 300000 emoji (1.2 MB) reach us as an INCR transfer; each takes two UTF-16 units.
    Case const cases[] = {{"ASCII", "y", 200000}, {"emoji", "\xF0\x9F\x98\x80", 100000}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        for (int i = 0; i < 300000; ++i) text += c.unit;
        XclipOwner owner(text);
        auto read = clipboard::read_text();
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(utf16_units(*read), 200000u);
        EXPECT_TRUE(*read == text.substr(0, c.kept * c.unit.size()));
    }
}

// The owner helper in a mode, once it holds the clipboard.
std::unique_ptr<proc::Process> owner_helper(char const* mode) {
    proc::SpawnOptions options;
    options.program = PM_CLIPBOARD_OWNER;
    options.args = {mode};
    auto helper = proc::Process::spawn(options);
    if (!helper) return nullptr;
    char ready[8] = {};
    if (::read((*helper)->stdout_fd(), ready, sizeof ready) <= 0) return nullptr;
    return std::move(*helper);
}

TEST(Clipboard, AnImageOnlyClipboardReadsEmpty) {
    // xclip answers every target with its data, so the image-only owner is a helper of ours.
    auto owner = owner_helper("image");
    ASSERT_TRUE(owner);
    auto read = clipboard::read_text();
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, "");
}

TEST(Clipboard, AnOwnerThatNeverAnswersGivesTheRetryText) {
    auto busy = owner_helper("busy");
    ASSERT_TRUE(busy);
    auto read = clipboard::read_text({.attempts = 2, .wait = std::chrono::milliseconds(25)});
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "otra app está usando el portapapeles de la PC; probá de nuevo");

    // Taking the clipboard back from it works.
    ASSERT_TRUE(clipboard::write_text("mío"));
    EXPECT_EQ(xclip_out(), "mío");
}

TEST(Clipboard, AnotherOwnerTakesOverAndWeFollow) {
    ASSERT_TRUE(clipboard::write_text("primero"));
    {
        XclipOwner owner("segundo");
        EXPECT_EQ(clipboard::read_text().value_or(""), "segundo");
    }
    ASSERT_TRUE(clipboard::write_text("tercero"));
    EXPECT_EQ(xclip_out(), "tercero");
}

} // namespace
