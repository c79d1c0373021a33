// The sealing key in a real gnome-keyring on a private session bus (run through with_keyring.sh under
// dbus-run-session): secret-tool shows it there, and clearing it makes the stored key unreadable, not plain.

#include "voice/seal.h"
#include "voice/voice.h"

#include "voice_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

class VoiceKeyring : public voice_test::VoiceFixture {
protected:
    bool keep_bus() const override { return true; }
};

// The command's standard output; `input` goes to its standard input when given.
std::string shell(std::string const& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

TEST_F(VoiceKeyring, TheSealingKeyLivesInTheKeyringAndClearingItLeavesNoKey) {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run through with_keyring.sh under dbus-run-session";
    EXPECT_EQ(voice::keyring::lookup().state, voice::keyring::State::absent);

    auto status = voice::set(app_file(), {"http://127.0.0.1:9", "whisper-1", "", "sk-keyring-7777"});
    EXPECT_EQ(status.keyHint, "…7777");
    EXPECT_EQ(settings().find("sk-keyring-7777"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(key_path())); // the keyring answered, so no key file
    auto secret = shell("secret-tool lookup purpose voice");
    EXPECT_EQ(secret.size(), 44u) << secret; // 32 bytes in base64
    EXPECT_EQ(voice::load_config(app_file()).apiKey, "sk-keyring-7777");
    auto sealed = voice::parse_settings(settings())->apiKey;

    shell("secret-tool clear purpose voice");
    EXPECT_EQ(voice::keyring::lookup().state, voice::keyring::State::absent);
    EXPECT_FALSE(voice::get(app_file()).keyHint);
    EXPECT_EQ(voice::load_config(app_file()).apiKey, "");
    EXPECT_FALSE(voice::set(app_file(), {"http://127.0.0.1:9", "whisper-1", "es", std::nullopt}).keyHint);
    EXPECT_EQ(voice::parse_settings(settings())->apiKey, sealed);

    // Putting the key back in the keyring brings the stored key back.
    shell("printf '%s' '" + secret + "' | secret-tool store --label=PellMorane purpose voice");
    EXPECT_EQ(voice::get(app_file()).keyHint, "…7777");
    EXPECT_EQ(voice::load_config(app_file()).language, "es");
}

} // namespace
