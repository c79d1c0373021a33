#include "fs/file_ops.h"
#include "fs/fs.h"
#include "fs_test_support.h"

#include <cerrno>
#include <sys/stat.h>

#ifndef PM_FS_TOOL
#error "PM_FS_TOOL names the helper program"
#endif

namespace {

using fs_test::read_text;
using fs_test::write_text;

constexpr uid_t NOBODY = 65534;

class WriteTest : public fs_test::TempFolder {
protected:
    // Names in `dir` that look like the save's temporary files.
    std::vector<std::string> temps(std::string const& dir) const {
        std::vector<std::string> found;
        for (auto const& entry : std::filesystem::directory_iterator(dir)) {
            auto name = entry.path().filename().string();
            if (name.find(".pellmorane-") != std::string::npos && name.ends_with(".tmp")) found.push_back(name);
        }
        return found;
    }

    mode_t mode_of(std::string const& file) const {
        struct stat status {};
        EXPECT_EQ(::stat(file.c_str(), &status), 0) << file;
        return status.st_mode & 07777;
    }

    // Runs the helper as an unprivileged user: root ignores permission bits.
    fs_test::Ran as_nobody(std::vector<std::string> args) const {
        std::vector<std::string> argv{"setpriv", "--reuid=" + std::to_string(NOBODY), "--regid=" + std::to_string(NOBODY),
                                      "--clear-groups", PM_FS_TOOL};
        argv.insert(argv.end(), args.begin(), args.end());
        return fs_test::run(argv);
    }
};

TEST_F(WriteTest, SaveWritesThroughATemporaryFileAndAnswersTheNewTime) {
    struct Case {
        std::string name, file, content;
        fs::Bom bom;
        std::string expected;
    };
    Case const cases[] = {
        {"new file in new folders", path("new/deep/a.txt"), "hola", fs::Bom::no, "hola"},
        {"replace", path("new/deep/a.txt"), "chau", fs::Bom::no, "chau"},
        {"with bom", path("b.txt"), "texto", fs::Bom::yes, "\xEF\xBB\xBFtexto"},
        {"empty", path("c.txt"), "", fs::Bom::no, ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto saved = fs::write_file(c.file, c.content, c.bom);
        ASSERT_TRUE(saved) << saved.error();
        EXPECT_GT(*saved, 0u);
        EXPECT_EQ(*saved, fs::stat(c.file).mtime);
        EXPECT_EQ(read_text(c.file), c.expected);
        EXPECT_TRUE(temps(std::filesystem::path(c.file).parent_path()).empty());
    }
    auto reread = fs::read_file(path("b.txt"));
    ASSERT_TRUE(reread) << reread.error();
    EXPECT_TRUE(reread->bom);
    EXPECT_EQ(reread->content, "texto");
}

TEST_F(WriteTest, SaveRefusesPathsWithoutAFolderPart) {
    write_text(path("file"), "x");
    struct Case {
        std::string name, file, error;
    };
    Case const cases[] = {
        {"empty", "", "ruta inválida"},
        {"root", "/", "ruta inválida"},
        {"below a file", path("file/x.txt"), "no se pudo crear la carpeta: File exists"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto saved = fs::write_file(c.file, "x", fs::Bom::no);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(), c.error);
    }
}

TEST_F(WriteTest, SaveKeepsTheTargetsModeAndOwner) {
    write_text(path("run.sh"), "#!/bin/sh\n");
    chmod(path("run.sh").c_str(), 0755);
    write_text(path("secret"), "token");
    chmod(path("secret").c_str(), 0600);
    write_text(path("theirs"), "x");
    ASSERT_EQ(chown(path("theirs").c_str(), NOBODY, NOBODY), 0);
    chmod(path("theirs").c_str(), 0640);

    for (auto const* name : {"run.sh", "secret", "theirs"}) {
        SCOPED_TRACE(name);
        mode_t before = mode_of(path(name));
        ASSERT_TRUE(fs::write_file(path(name), "nuevo", fs::Bom::no));
        EXPECT_EQ(mode_of(path(name)), before);
    }
    struct stat status {};
    ASSERT_EQ(::stat(path("theirs").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, NOBODY);
    EXPECT_EQ(status.st_gid, NOBODY);

    // A new file gets 0666 less the umask.
    struct Umask {
        mode_t mask, expected;
    };
    for (auto const& u : {Umask{022, 0644}, Umask{077, 0600}}) {
        SCOPED_TRACE(u.mask);
        mode_t previous = umask(u.mask);
        auto file = path("new-" + std::to_string(u.mask));
        auto saved = fs::write_file(file, "x", fs::Bom::no);
        umask(previous);
        ASSERT_TRUE(saved) << saved.error();
        EXPECT_EQ(mode_of(file), u.expected);
    }
}

TEST_F(WriteTest, SaveThroughALinkReplacesItsTargetAndKeepsTheLink) {
    write_text(path("real/config.toml"), "old");
    chmod(path("real/config.toml").c_str(), 0600);
    std::filesystem::create_symlink("real/config.toml", path("config.toml"));
    std::filesystem::create_symlink("config.toml", path("chain"));
    std::filesystem::create_symlink("real/later.toml", path("dangling"));

    struct Case {
        std::string name, link, target;
    };
    Case const cases[] = {
        {"link", path("config.toml"), path("real/config.toml")},
        {"link to a link", path("chain"), path("real/config.toml")},
        {"dangling link", path("dangling"), path("real/later.toml")},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto saved = fs::write_file(c.link, "new " + c.name, fs::Bom::no);
        ASSERT_TRUE(saved) << saved.error();
        EXPECT_TRUE(std::filesystem::is_symlink(c.link));
        EXPECT_EQ(read_text(c.target), "new " + c.name);
        EXPECT_EQ(*saved, fs::stat(c.link).mtime);
        EXPECT_TRUE(temps(path("")).empty());
        EXPECT_TRUE(temps(path("real")).empty());
    }
    EXPECT_EQ(mode_of(path("real/config.toml")), 0600u);
}

TEST_F(WriteTest, FailedFlushLeavesTheTargetAndNoTemporaryFile) {
    write_text(path("keep.txt"), "good");
    struct Case {
        std::string name;
        int error;
        bool saved;
    };
    Case const cases[] = {
        {"EIO", EIO, false},
        {"ENOSPC", ENOSPC, false},
        {"EDQUOT", EDQUOT, false},
        {"EINVAL: nothing to flush", EINVAL, true},
        {"EROFS: nothing to flush", EROFS, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fs::FileOps ops{[error = c.error](int) { return error; }};
        auto saved = fs::write_file(path("keep.txt"), "new", fs::Bom::no, ops);
        EXPECT_TRUE(temps(path("")).empty());
        if (c.saved) {
            ASSERT_TRUE(saved) << saved.error();
            EXPECT_EQ(read_text(path("keep.txt")), "new");
            write_text(path("keep.txt"), "good");
            continue;
        }
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(), "no se pudo escribir: " + std::string(strerrordesc_np(c.error)));
        EXPECT_EQ(read_text(path("keep.txt")), "good");
    }
}

TEST_F(WriteTest, RefusedWritesAsAnUnprivilegedUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
    chmod(root().c_str(), 0755);
    // Temporary file refused: a folder the user can't write to.
    std::filesystem::create_directories(path("closed"));
    write_text(path("closed/target"), "old");
    chmod(path("closed/target").c_str(), 0666);
    // Rename refused, in-place allowed: a sticky folder of root's with root's world-writable file.
    std::filesystem::create_directories(path("sticky"));
    chmod(path("sticky").c_str(), 01777);
    write_text(path("sticky/target"), "old");
    chmod(path("sticky/target").c_str(), 0666);
    // Both refused: the target is a folder.
    std::filesystem::create_directories(path("open/target"));
    chmod(path("open").c_str(), 0777);

    struct Case {
        std::string name, folder, outcome, content;
    };
    Case const cases[] = {
        {"temporary file refused", "closed", "error no se pudo escribir: Permission denied", "old"},
        {"in place after a refused rename", "sticky", "ok", "new"},
        {"target is a folder", "open", "error no se pudo guardar (Is a directory / Is a directory)", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto target = path(c.folder + "/target");
        auto ran = as_nobody({"write", target, "new"});
        ASSERT_EQ(ran.code, 0) << ran.err;
        if (c.outcome == "ok") {
            EXPECT_TRUE(ran.out.starts_with("ok ")) << ran.out;
            EXPECT_NE(ran.out, "ok 0\n");
        } else {
            EXPECT_EQ(ran.out, c.outcome + "\n");
        }
        if (!c.content.empty()) { EXPECT_EQ(read_text(target), c.content); }
        EXPECT_TRUE(temps(path(c.folder)).empty());
    }
}

TEST_F(WriteTest, UnlistableFolderAsAnUnprivilegedUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
    chmod(root().c_str(), 0755);
    std::filesystem::create_directories(path("locked"));
    chmod(path("locked").c_str(), 0311);
    auto ran = as_nobody({"read-dir", path("locked")});
    EXPECT_EQ(ran.out, "error no se pudo leer " + path("locked") + ": Permission denied\n") << ran.err;
}

TEST_F(WriteTest, CreateFileNeverEmptiesAnExistingFile) {
    write_text(path("here.txt"), "keep");
    write_text(path("plain"), "x");
    std::filesystem::create_symlink("nowhere", path("dangling"));
    struct Case {
        std::string name, file, error;
    };
    Case const cases[] = {
        {"existing", path("here.txt"), "ya existe: " + path("here.txt")},
        {"dangling link", path("dangling"), "ya existe: " + path("dangling")},
        {"in new folders", path("a/b/new.txt"), ""},
        {"below a file", path("plain/x"), "no se pudo crear la carpeta: File exists"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto created = fs::create_file(c.file);
        if (c.error.empty()) {
            ASSERT_TRUE(created) << created.error();
            EXPECT_EQ(fs::stat(c.file).size, 0u);
        } else {
            ASSERT_FALSE(created);
            EXPECT_EQ(created.error(), c.error);
        }
    }
    EXPECT_EQ(read_text(path("here.txt")), "keep");
    EXPECT_FALSE(std::filesystem::exists(path("nowhere")));
}

TEST_F(WriteTest, CreateDir) {
    std::filesystem::create_directories(path("there"));
    write_text(path("file"), "x");
    struct Case {
        std::string name, dir, error;
    };
    Case const cases[] = {
        {"existing folder", path("there"), ""},
        {"nested new", path("x/y/z"), ""},
        {"existing file", path("file"), "no se pudo crear la carpeta: File exists"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto created = fs::create_dir(c.dir);
        if (c.error.empty()) {
            ASSERT_TRUE(created) << created.error();
            EXPECT_TRUE(std::filesystem::is_directory(c.dir));
        } else {
            ASSERT_FALSE(created);
            EXPECT_EQ(created.error(), c.error);
        }
    }
}

TEST_F(WriteTest, RenameNeverReplacesAnotherEntry) {
    struct Case {
        std::string name;
        std::vector<std::string> files; // made before the rename, each holding its own name
        std::string from, to, error;
    };
    std::vector<Case> const cases = {
        {"case only, new name free", {"a.txt"}, "a.txt", "A.TXT", ""},
        {"case only onto another file", {"a.txt", "A.TXT"}, "a.txt", "A.TXT", "ya existe: {to}"},
        {"onto another name", {"a.txt", "b.txt"}, "a.txt", "b.txt", "ya existe: {to}"},
        {"accented case", {"ñ.txt", "Ñ.txt"}, "ñ.txt", "Ñ.txt", "ya existe: {to}"},
        {"into new folders", {"a.txt"}, "a.txt", "x/y/a.txt", ""},
        {"missing source", {}, "nope", "b.txt", "no se pudo renombrar: No such file or directory"},
        {"folder", {"dir/inner"}, "dir", "moved", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto base = root() / "rename";
        std::filesystem::remove_all(base);
        std::filesystem::create_directories(base);
        for (auto const& file : c.files) write_text(base / file, file);
        std::string from = (base / c.from).string(), to = (base / c.to).string();
        auto renamed = fs::rename(from, to);
        if (c.error.empty()) {
            ASSERT_TRUE(renamed) << renamed.error();
            EXPECT_FALSE(std::filesystem::exists(from));
            EXPECT_TRUE(std::filesystem::exists(to));
            continue;
        }
        ASSERT_FALSE(renamed);
        std::string expected = c.error;
        if (auto at = expected.find("{to}"); at != std::string::npos) expected.replace(at, 4, to);
        EXPECT_EQ(renamed.error(), expected);
        for (auto const& file : c.files) EXPECT_EQ(read_text(base / file), file); // nothing replaced
    }
    // A dangling link is an existing name too.
    write_text(root() / "rename/src.txt", "src");
    std::filesystem::create_symlink("nowhere", root() / "rename/link");
    auto onto_link = fs::rename(path("rename/src.txt"), path("rename/link"));
    ASSERT_FALSE(onto_link);
    EXPECT_EQ(onto_link.error(), "ya existe: " + path("rename/link"));
}

TEST_F(WriteTest, NewNamesWithAParentStepAreRefused) {
    write_text(path("in/a.txt"), "a");
    std::string const climbing = path("in/x/../../escape.txt");
    std::string const error = "ruta inválida (sube con \"..\"): " + climbing;
    auto created = fs::create_file(climbing);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), error);
    auto made = fs::create_dir(climbing);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), error);
    auto renamed = fs::rename(path("in/a.txt"), climbing);
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error(), error);
    EXPECT_FALSE(std::filesystem::exists(path("escape.txt")));
    EXPECT_FALSE(std::filesystem::exists(path("in/x")));
    EXPECT_EQ(read_text(path("in/a.txt")), "a");
    // A name that only starts with two dots is a name like any other.
    ASSERT_TRUE(fs::create_file(path("in/..hidden")));
}

TEST_F(WriteTest, RenameOfTheSameFileUnderACaseVariantIsAllowed) {
    // Two names of one inode: what a case-insensitive file system shows for a.txt and A.TXT.
    write_text(path("a.txt"), "one");
    ASSERT_EQ(link(path("a.txt").c_str(), path("A.TXT").c_str()), 0);
    auto renamed = fs::rename(path("a.txt"), path("A.TXT"));
    ASSERT_TRUE(renamed) << renamed.error();
    EXPECT_EQ(read_text(path("A.TXT")), "one");
}

} // namespace
