#include "fs/fs.h"
#include "fs_test_support.h"

#include <fcntl.h>

namespace {

using fs_test::write_text;

class ListTest : public fs_test::TempFolder {};

TEST_F(ListTest, ListsFilesRelativeAndByteSortedWithoutHeavyFoldersGitOrLinks) {
    for (auto const* file : {"b.txt", "B.txt", "a.txt", ".env", "src/main.rs", "node_modules/x.js", "out/y.o", "web/out/z.o",
                             ".git/HEAD", "sub/.git", "dist", "Dist/keep.js", "bad\xFF.txt", "ignored.log", ".gitignore"})
        write_text(path(std::string("p/") + file), "");
    write_text(path("p/.gitignore"), "*.log\n");
    std::filesystem::create_symlink("a.txt", path("p/link.txt"));
    std::filesystem::create_directory_symlink("src", path("p/node_modules_link"));
    std::filesystem::create_directory_symlink(path("p/src"), path("p/out_link_to_dir"));

    auto files = fs::list_files(path("p"));
    ASSERT_TRUE(files) << files.error();
    EXPECT_EQ(*files, (std::vector<std::string>{".env", ".gitignore", "B.txt", "Dist/keep.js", "a.txt", "b.txt",
                                                std::string("bad\0ff.txt", 10), "dist", "src/main.rs"}));
}

TEST_F(ListTest, RootMustBeAFolder) {
    write_text(path("file"), "");
    std::filesystem::create_directories(path("real"));
    write_text(path("real/x"), "");
    std::filesystem::create_directory_symlink(path("real"), path("link"));
    struct Case {
        std::string name, root, error;
    };
    Case const cases[] = {
        {"missing", path("nope"), "la carpeta no existe: " + path("nope")},
        {"file", path("file"), "la carpeta no existe: " + path("file")},
        {"link to a folder", path("link"), ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto files = fs::list_files(c.root);
        if (c.error.empty()) {
            ASSERT_TRUE(files) << files.error();
            EXPECT_EQ(*files, std::vector<std::string>{"x"});
        } else {
            ASSERT_FALSE(files);
            EXPECT_EQ(files.error(), c.error);
        }
    }
}

TEST_F(ListTest, StopsAtTwoHundredThousandFiles) {
    constexpr int FOLDERS = 201, PER_FOLDER = 1000; // 201,000 files
    for (int folder = 0; folder < FOLDERS; ++folder) {
        auto dir = path("big/" + std::to_string(folder));
        std::filesystem::create_directories(dir);
        int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(dir_fd, 0);
        for (int file = 0; file < PER_FOLDER; ++file) {
            int fd = openat(dir_fd, std::to_string(file).c_str(), O_CREAT | O_WRONLY, 0644);
            ASSERT_GE(fd, 0);
            ::close(fd);
        }
        ::close(dir_fd);
    }
    auto files = fs::list_files(path("big"));
    ASSERT_TRUE(files) << files.error();
    EXPECT_EQ(files->size(), fs::LIST_LIMIT);
    EXPECT_TRUE(std::is_sorted(files->begin(), files->end()));
}

} // namespace
