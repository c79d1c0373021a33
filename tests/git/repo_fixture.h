#pragma once

// Real git in temporary repositories. The HOME, XDG folders and git's global configuration are set
// once per test program, before any test runs (GLib reads them once); CTest runs every test in a
// program of its own, so each test still has folders of its own. Each test gets a fresh folder.

#include "proc/log_collector.h"
#include "proc/proc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace git_test {

// The program-wide temporary root (HOME is <root>/home, XDG_DATA_HOME <root>/home/.local/share).
std::filesystem::path const& program_root();

// When the first commit of every fixture repository is authored and committed (Unix seconds): a test
// that wants later commits in date order dates them after it, never by the clock.
inline constexpr std::int64_t FIRST_COMMIT_TIME = 1'700'000'000;

class Repo : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A new empty folder inside this test's folder.
    std::string folder(std::string const& name);
    // `git init` in a new folder, with one commit of "README.md" at FIRST_COMMIT_TIME unless `empty`.
    std::string repository(std::string const& name, bool empty = false);
    // A clone of a new bare "<name>-origin.git" (its "origin"), on main, level with it.
    std::string cloned(std::string const& name);
    // Writes `name` (its content the name and a line feed) and commits it with the name as subject;
    // authored and committed at `when` (Unix seconds) when given.
    void commit_file(std::string const& repo, std::string const& name, std::optional<std::int64_t> when = {});
    // Runs real git there, with `env` added; a failure fails the test. Answers its standard output.
    std::string git(std::string const& where, std::vector<std::string> args,
                    std::vector<std::pair<std::string, std::string>> env = {});
    // The same, answering whether git succeeded.
    bool git_succeeds(std::string const& where, std::vector<std::string> args);
    static void write(std::filesystem::path const& path, std::string const& content);
    static std::string read(std::filesystem::path const& path);
    std::filesystem::path const& test_root() const { return m_root; }
    // The arguments of every logged run since the last call, after git's own "-c" options, in order.
    std::vector<std::vector<std::string>> logged_runs();

    proc_test::LogCollector log;

private:
    std::filesystem::path m_root;
};

} // namespace git_test
