#pragma once

// The voice settings in a temporary application folder; without a session bus unless the test keeps one
// (the keyring program runs on a private bus with its own unlocked keyring).

#include "proc/test_home.h"
#include "voice/voice.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace voice_test {

class VoiceFixture : public proc_test::TempHome {
protected:
    void SetUp() override {
        if (char const* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) m_bus = bus;
        proc_test::TempHome::SetUp();
        if (!keep_bus()) unsetenv("DBUS_SESSION_BUS_ADDRESS");
        else if (!m_bus.empty()) setenv("DBUS_SESSION_BUS_ADDRESS", m_bus.c_str(), 1);
    }
    void TearDown() override {
        if (!m_bus.empty()) setenv("DBUS_SESSION_BUS_ADDRESS", m_bus.c_str(), 1);
        proc_test::TempHome::TearDown();
    }
    virtual bool keep_bus() const { return false; }

    std::filesystem::path folder() const { return root() / "app"; }
    std::filesystem::path settings_path() const { return folder() / "voice.json"; }
    std::filesystem::path key_path() const { return folder() / "voice.key"; }
    std::string settings() const { return proc_test::slurp(settings_path()); }

    voice::AppFile app_file() const {
        return [folder = folder()](std::string_view name) -> std::optional<std::string> {
            std::filesystem::create_directories(folder);
            return (folder / std::string(name)).string();
        };
    }

    static unsigned mode_of(std::filesystem::path const& path) {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) return 0;
        return info.st_mode & 07777;
    }

private:
    std::string m_bus;
};

} // namespace voice_test
