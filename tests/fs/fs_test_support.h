#pragma once

// Each test gets its own folder with HOME and XDG folders inside it (so no user setting, such as a
// global git excludes file, leaks in), plus small helpers to build fixtures and run real programs.

#include "proc/proc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs_test {

inline void write_text(std::filesystem::path const& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

inline std::string read_text(std::filesystem::path const& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Ran {
    int code = -1;
    std::string out, err;
};

// Runs a program to its end (30 s at most) with extra environment entries.
inline Ran run(std::vector<std::string> argv, std::vector<std::pair<std::string, std::string>> env = {},
               std::string const& cwd = {}, std::optional<std::string> input = std::nullopt) {
    proc::SpawnOptions options;
    options.program = argv.front();
    options.args.assign(argv.begin() + 1, argv.end());
    options.env = std::move(env);
    if (!cwd.empty()) options.cwd = cwd;
    auto captured = proc::capture(options, std::move(input), std::chrono::seconds(30));
    if (!captured) return {-1, "", captured.error()};
    return {captured->exit.code.value_or(-1), captured->out, captured->err};
}

class TempFolder : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "pm-fs-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
        for (auto const* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
            auto folder = m_root / "env" / name;
            std::filesystem::create_directories(folder);
            setenv(name, folder.c_str(), 1);
        }
        setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    }

    void TearDown() override {
        // Folders left without permissions by a case must not stop the clean-up.
        std::error_code ignored;
        for (auto it = std::filesystem::recursive_directory_iterator(m_root, std::filesystem::directory_options::skip_permission_denied, ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
            if (it->is_directory(ignored) && !it->is_symlink(ignored)) chmod(it->path().c_str(), 0755);
        std::filesystem::remove_all(m_root, ignored);
    }

    std::filesystem::path const& root() const { return m_root; }
    std::string path(std::string_view relative) const { return (m_root / relative).string(); }
    std::filesystem::path home() const { return m_root / "env" / "HOME"; }
    std::filesystem::path config_home() const { return m_root / "env" / "XDG_CONFIG_HOME"; }

private:
    std::filesystem::path m_root;
};

} // namespace fs_test
