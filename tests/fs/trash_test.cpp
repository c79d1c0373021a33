// GLib reads HOME and XDG_DATA_HOME once per process, so this program sets them in main, before any
// GLib call, to a folder of its own; CTest runs every case as a process of its own.

#include "fs/fs.h"
#include "fs/trash.h"
#include "fs_test_support.h"

#include <cstdlib>

namespace {

using fs_test::read_text;
using fs_test::write_text;

std::filesystem::path g_base; // this process's folder: HOME, XDG_DATA_HOME and the fixtures

class TrashTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_work = g_base / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::create_directories(m_work);
    }
    std::string path(std::string_view relative) const { return (m_work / relative).string(); }
    std::filesystem::path trash() const { return g_base / "data" / "Trash"; }
    // The Path= line of the entry's .trashinfo.
    std::string trashed_path(std::string const& name) const {
        auto info = read_text(trash() / "info" / (name + ".trashinfo"));
        auto at = info.find("\nPath=");
        if (at == std::string::npos) return {};
        auto end = info.find('\n', at + 1);
        return info.substr(at + 6, end - at - 6);
    }

private:
    std::filesystem::path m_work;
};

TEST_F(TrashTest, DeleteSendsFilesFoldersAndDanglingLinksToTheTrash) {
    write_text(path("note.txt"), "hola");
    write_text(path("folder/inner.txt"), "x");
    std::filesystem::create_symlink("gone-target", path("dangling"));

    auto deleted = fs::delete_paths({path("missing"), path("note.txt"), path("folder"), path("dangling")});
    ASSERT_TRUE(deleted) << deleted.error();

    struct Case {
        std::string name;
        bool link;
    };
    for (auto const& c : {Case{"note.txt", false}, Case{"folder", false}, Case{"dangling", true}}) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path(c.name))));
        auto in_trash = trash() / "files" / c.name;
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(in_trash)));
        EXPECT_EQ(std::filesystem::is_symlink(in_trash), c.link);
        EXPECT_EQ(trashed_path(c.name), path(c.name));
    }
    EXPECT_EQ(read_text(trash() / "files/folder/inner.txt"), "x");
}

TEST_F(TrashTest, DeleteOfNothingSucceeds) {
    auto trashed = [&] {
        std::error_code missing;
        auto it = std::filesystem::directory_iterator(trash() / "files", missing);
        return missing ? 0 : std::distance(it, std::filesystem::directory_iterator());
    };
    auto const before = trashed();
    struct Case {
        std::string name;
        std::vector<std::string> paths;
    };
    for (auto const& c : {Case{"empty list", {}}, Case{"all missing", {path("a"), path("b")}}}) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(fs::delete_paths(c.paths));
    }
    EXPECT_EQ(trashed(), before);
}

TEST_F(TrashTest, DeleteStopsAtTheFirstItemWithoutTrashAndNeverDeletesIt) {
    // GIO refuses to trash on system mounts such as /dev/shm, and there is no fallback.
    char pattern[] = "/dev/shm/pm-trash-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string shm = pattern;
    write_text(shm + "/kept.txt", "kept");
    write_text(path("first.txt"), "1");
    write_text(path("last.txt"), "3");

    auto deleted = fs::delete_paths({path("first.txt"), shm + "/kept.txt", path("last.txt")});
    ASSERT_FALSE(deleted);
    EXPECT_TRUE(deleted.error().starts_with("no se pudo mandar a la papelera " + shm + "/kept.txt: ")) << deleted.error();
    EXPECT_NE(deleted.error().find("not supported"), std::string::npos) << deleted.error();
    EXPECT_TRUE(std::filesystem::exists(trash() / "files/first.txt"));
    EXPECT_EQ(read_text(shm + "/kept.txt"), "kept");
    EXPECT_EQ(read_text(path("last.txt")), "3");

    auto discarded = fs::trash({shm + "/kept.txt"});
    ASSERT_FALSE(discarded);
    EXPECT_TRUE(discarded.error().starts_with("no se pudo mandar a la papelera: ")) << discarded.error();
    std::filesystem::remove_all(shm);
}

} // namespace

int main(int argc, char** argv) {
    std::string pattern = (std::filesystem::temp_directory_path() / "pm-trash-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 1;
    g_base = pattern;
    std::filesystem::create_directories(g_base / "home");
    std::filesystem::create_directories(g_base / "data");
    setenv("HOME", (g_base / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (g_base / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (g_base / "home/.config").c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    int code = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(g_base, ignored);
    return code;
}
