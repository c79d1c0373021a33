// The one atomic writer and the application folder, on real files in a temporary home.
#include "fs/app_folder.h"
#include "fs/atomic.h"
#include "proc/test_home.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace stdfs = std::filesystem;

class AtomicTest : public proc_test::TempHome {};

std::string slurp(stdfs::path const& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

mode_t mode_of(stdfs::path const& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
}

std::vector<std::string> names_in(stdfs::path const& folder) {
    std::vector<std::string> names;
    for (auto const& entry : stdfs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(AtomicTest, ReplacesWholeFileWithExactModeWhateverTheUmask) {
    struct Case {
        std::string name;
        mode_t umask_value;
        mode_t mode;
        bool existing;
    };
    std::vector<Case> cases = {
        {"new file, open umask", 0, fs::SETTINGS_MODE, false},
        {"new file, narrow umask", 077, 0644, false},
        {"existing wider file narrowed", 022, fs::SETTINGS_MODE, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto folder = root() / ("case-" + std::to_string(&c - cases.data()));
        stdfs::create_directories(folder);
        auto path = folder / "remote.json";
        if (c.existing) {
            std::ofstream(path) << "old content that is longer than the new one";
            stdfs::permissions(path, stdfs::perms(0666));
        }
        mode_t previous = ::umask(c.umask_value);
        auto written = fs::replace_file(path.string(), "{\n  \"a\": 1\n}", c.mode);
        ::umask(previous);
        ASSERT_TRUE(written) << written.error();
        EXPECT_EQ(slurp(path), "{\n  \"a\": 1\n}");
        EXPECT_EQ(mode_of(path), c.mode);
        EXPECT_EQ(names_in(folder), std::vector<std::string>{"remote.json"}) << "no temporary file is left";
    }
}

TEST_F(AtomicTest, FailureKeepsTheOldFileAndLeavesNoTemporary) {
    struct Case {
        std::string name;
        stdfs::path path;
        std::string cause;
    };
    auto folder = root() / "settings";
    stdfs::create_directories(folder / "a-folder");
    std::vector<Case> cases = {
        {"missing folder", root() / "missing" / "x.json", "No such file or directory"},
        {"a folder in the way", folder / "a-folder", "Is a directory"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto written = fs::replace_file(c.path.string(), "new", fs::SETTINGS_MODE);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error(), "no se pudo escribir " + c.path.string() + ": " + c.cause);
    }
    EXPECT_TRUE(stdfs::is_directory(folder / "a-folder"));
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"a-folder"});
}

// The name replace_file writes through is the name the start-up sweep recognises.
TEST_F(AtomicTest, TemporaryNamesNameTheirWriter) {
    EXPECT_EQ(fs::temporary_name("routines.json", 4321, 7), ".routines.json.tmp-4321-7");
    EXPECT_EQ(fs::temporary_writer(fs::temporary_name("remote.json", 12, 0)), 12);
    struct Case {
        std::string_view name;
        std::optional<pid_t> writer;
    };
    Case const cases[] = {
        {".remote.json.tmp-12-0", 12},
        {".push.json.tmp-007-123456789012345678901234567890", 7},
        {".x.tmp-5.tmp-6-7", 6},
        {".remote.json.tmp-99999999999-1", 0},
        {"remote.json.tmp-12-0", std::nullopt},
        {"..tmp-12-0", std::nullopt},
        {".remote.json.tmp-12", std::nullopt},
        {".remote.json.tmp-12-", std::nullopt},
        {".remote.json.tmp--0", std::nullopt},
        {".remote.json.tmp-12-0x", std::nullopt},
        {".remote.json.tmp-+12-0", std::nullopt},
        {".remote.json.tmp-12-0-1", std::nullopt},
        {".remote.json.tmp-1 2-0", std::nullopt},
        {".remote.json.temp-12-0", std::nullopt},
        {".remote.json.pellmorane-0123456789abcdef0123456789abcdef.tmp", std::nullopt},
        {"remote.json", std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fs::temporary_writer(c.name), c.writer);
    }
}

// What killed writes left is removed; everything else stays, and so does what a running writer may still
// be writing.
TEST_F(AtomicTest, LeftoverTemporariesAreRemovedAndNothingElse) {
    auto folder = root() / "app";
    stdfs::create_directories(folder);
    // A child that runs for the test, as a second instance would.
    pid_t running = ::fork();
    ASSERT_GE(running, 0);
    if (running == 0) {
        ::pause();
        ::_exit(0);
    }
    // A writer that is surely gone: a child that has ended and been reaped.
    pid_t ended = ::fork();
    ASSERT_GE(ended, 0);
    if (ended == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    auto tmp = [](std::string_view name, pid_t pid, int count) { return fs::temporary_name(name, pid, count); };
    struct Case {
        std::string name;
        bool removed;
        bool folder = false;
    };
    std::vector<Case> const cases = {
        {tmp("routines.json", ended, 0), true},
        {tmp("remote.json", ended, 41), true},
        {tmp("push.json", ::getpid(), 3), true}, // an earlier process's, by the same number
        {".voice.json.tmp-99999999999-0", true},
        {tmp("remote.json", running, 0), false},
        {tmp("remote.json", 1, 0), false},
        {"remote.json", false},
        {"routines.json", false},
        {"remote.json.broken-1700000000000", false},
        {".remote.json.tmp-12", false},
        {".remote.json.tmp-12-0.json", false},
        {"x.tmp-12-0", false},
        {".notes.pellmorane-0123456789abcdef0123456789abcdef.tmp", false},
        {tmp("webview", ended, 0), false, true},
    };
    for (auto const& c : cases) {
        if (c.folder) stdfs::create_directories(folder / c.name);
        else std::ofstream(folder / c.name) << "x";
    }
    // A link in the way is no temporary file, nor is what it points at touched.
    std::ofstream(root() / "outside") << "kept";
    stdfs::create_symlink(root() / "outside", folder / tmp("desktop.json", ended, 0));
    stdfs::create_directories(folder / "skills");
    std::ofstream(folder / "skills" / tmp("SKILL.md", ended, 0)) << "below the folder";

    auto leftovers = fs::remove_leftover_temporaries(folder.string());
    ::kill(running, SIGKILL);
    ::waitpid(running, nullptr, 0);

    EXPECT_TRUE(leftovers.failures.empty()) << leftovers.failures.front();
    std::vector<std::string> expected_removed;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(stdfs::exists(stdfs::symlink_status(folder / c.name)), !c.removed);
        if (c.removed) expected_removed.push_back(c.name);
    }
    auto removed = leftovers.removed;
    std::sort(removed.begin(), removed.end());
    std::sort(expected_removed.begin(), expected_removed.end());
    EXPECT_EQ(removed, expected_removed);
    EXPECT_TRUE(stdfs::is_symlink(folder / tmp("desktop.json", ended, 0)));
    EXPECT_EQ(slurp(root() / "outside"), "kept");
    EXPECT_TRUE(stdfs::exists(folder / "skills" / tmp("SKILL.md", ended, 0)));

    // A folder that isn't there has nothing left in it.
    auto missing = fs::remove_leftover_temporaries((root() / "missing").string());
    EXPECT_TRUE(missing.removed.empty());
    EXPECT_TRUE(missing.failures.empty());
}

TEST_F(AtomicTest, RemovingASettingsFile) {
    auto path = root() / "remote.json";
    std::ofstream(path) << "{}";
    EXPECT_TRUE(fs::remove_settings(path.string()));
    EXPECT_FALSE(stdfs::exists(path));
    EXPECT_TRUE(fs::remove_settings(path.string())) << "a missing file is already removed";
    stdfs::create_directories(root() / "a-folder" / "inside");
    auto refused = fs::remove_settings((root() / "a-folder").string());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "no se pudo borrar " + (root() / "a-folder").string() + ": Is a directory");
}

TEST_F(AtomicTest, ReadingASettingsFileThatIsNoFileAnswersNothing) {
    auto folder = root() / "settings";
    stdfs::create_directories(folder / "a-folder");
    std::ofstream(folder / "empty.json");
    std::ofstream(folder / "remote.json") << "{}";
    // A FIFO in a settings file's place would hold the start-up forever if its read waited for a writer.
    ASSERT_EQ(::mkfifo((folder / "a-fifo").c_str(), 0600), 0);
    // Sparse files: as long as the limit allows, and one byte more.
    std::pair<char const*, std::uint64_t> const sparse[] = {{"at-limit.json", fs::SETTINGS_FILE_LIMIT},
                                                             {"over-limit.json", fs::SETTINGS_FILE_LIMIT + 1}};
    for (auto const& [name, size] : sparse) {
        std::ofstream{folder / name};
        stdfs::resize_file(folder / name, size);
    }
    struct Case {
        std::string name;
        std::optional<std::string> content;
    };
    std::vector<Case> cases = {{"missing.json", std::nullopt}, {"a-folder", std::nullopt}, {"a-fifo", std::nullopt},
                               {"empty.json", ""}, {"remote.json", "{}"}, {"over-limit.json", std::nullopt}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fs::read_settings((folder / c.name).string()), c.content);
    }
    auto at_limit = fs::read_settings((folder / "at-limit.json").string());
    ASSERT_TRUE(at_limit);
    EXPECT_EQ(at_limit->size(), fs::SETTINGS_FILE_LIMIT);
}

TEST_F(AtomicTest, KeepAsideRenamesWithoutReplacingAnEarlierAsideFile) {
    auto path = root() / "push.json";
    std::vector<std::string> asides;
    for (int round = 0; round < 3; ++round) {
        std::ofstream(path) << "broken " << round;
        stdfs::permissions(path, stdfs::perms::owner_read | stdfs::perms::owner_write | stdfs::perms::group_read |
                                     stdfs::perms::others_read);
        auto aside = fs::keep_aside(path.string());
        ASSERT_TRUE(aside) << aside.error();
        EXPECT_FALSE(stdfs::exists(path));
        EXPECT_TRUE(std::regex_match(*aside, std::regex(".*/push\\.json\\.broken-[0-9]{13}(-[0-9]+)?")));
        EXPECT_EQ(slurp(*aside), "broken " + std::to_string(round));
        EXPECT_EQ(mode_of(*aside), 0600u) << "it may hold a secret";
        asides.push_back(*aside);
    }
    std::sort(asides.begin(), asides.end());
    EXPECT_EQ(std::unique(asides.begin(), asides.end()), asides.end());

    auto missing = fs::keep_aside((root() / "none.json").string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "no se pudo apartar " + (root() / "none.json").string() + ": No such file or directory");
}

TEST_F(AtomicTest, AppFolderFollowsXdgDataHomeAndIsPrivate) {
    struct Case {
        std::string name;
        std::optional<std::string> xdg_data_home;
        stdfs::path expected_folder;
    };
    std::vector<Case> cases = {
        {"absolute XDG_DATA_HOME", (root() / "data").string(), root() / "data" / "com.pellmorane.test"},
        {"relative XDG_DATA_HOME is ignored", "relative/data", root() / "HOME" / ".local/share" / "com.pellmorane.test"},
        {"unset", std::nullopt, root() / "HOME" / ".local/share" / "com.pellmorane.test"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.xdg_data_home) setenv("XDG_DATA_HOME", c.xdg_data_home->c_str(), 1);
        else unsetenv("XDG_DATA_HOME");
        EXPECT_EQ(fs::app_folder_path("com.pellmorane.test"), c.expected_folder.string());
        auto file = fs::app_file("com.pellmorane.test", "desktop.json");
        ASSERT_TRUE(file);
        EXPECT_EQ(*file, (c.expected_folder / "desktop.json").string());
        EXPECT_TRUE(stdfs::is_directory(c.expected_folder));
        EXPECT_EQ(mode_of(c.expected_folder), 0700u);
    }
}

TEST_F(AtomicTest, AppFolderNarrowsAWideFolderAndFailsWhenAFileIsInTheWay) {
    setenv("XDG_DATA_HOME", (root() / "data").c_str(), 1);
    auto folder = root() / "data" / "com.pellmorane.test";
    stdfs::create_directories(folder);
    stdfs::permissions(folder, stdfs::perms(0755));
    ASSERT_TRUE(fs::app_file("com.pellmorane.test", "remote.json"));
    EXPECT_EQ(mode_of(folder), 0700u);

    std::ofstream(root() / "data" / "com.pellmorane.blocked") << "a file, not a folder";
    EXPECT_EQ(fs::app_file("com.pellmorane.blocked", "remote.json"), std::nullopt);
}

} // namespace
