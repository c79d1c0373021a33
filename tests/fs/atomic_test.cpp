// The one atomic writer and the application folder, on real files in a temporary home.
#include "fs/app_folder.h"
#include "fs/atomic.h"
#include "proc/test_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sys/stat.h>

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

TEST_F(AtomicTest, ReadingASettingsFileThatIsNoFileAnswersNothing) {
    auto folder = root() / "settings";
    stdfs::create_directories(folder / "a-folder");
    std::ofstream(folder / "empty.json");
    std::ofstream(folder / "remote.json") << "{}";
    struct Case {
        std::string name;
        std::optional<std::string> content;
    };
    std::vector<Case> cases = {
        {"missing.json", std::nullopt}, {"a-folder", std::nullopt}, {"empty.json", ""}, {"remote.json", "{}"}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fs::read_settings((folder / c.name).string()), c.content);
    }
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
