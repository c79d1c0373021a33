#include "fs/fs.h"
#include "fs/ignore.h"
#include "base/path_text.h"
#include "fs/walk.h"
#include "fs_test_support.h"

#include <fcntl.h>
#include <map>
#include <set>

namespace {

using fs_test::run;
using fs_test::write_text;

class WalkTest : public fs_test::TempFolder {
protected:
    // Every entry the walker visits below `root`, ".git" left out, with its kind.
    std::map<std::string, fs::EntryKind> walked(std::string const& root) const {
        std::map<std::string, fs::EntryKind> out;
        fs::WalkOptions options;
        options.filter = [](fs::WalkEntry const& entry) { return entry.name != ".git"; };
        fs::walk(root, options, [&](fs::WalkEntry const& entry) {
            out.emplace(std::string(entry.relative), entry.kind);
            return true;
        });
        return out;
    }

    fs_test::Ran git(std::string const& dir, std::vector<std::string> args, std::optional<std::string> input = std::nullopt) const {
        args.insert(args.begin(), "git");
        return run(args, {{"HOME", home().string()}, {"XDG_CONFIG_HOME", config_home().string()}, {"GIT_CONFIG_NOSYSTEM", "1"}}, dir,
                   std::move(input));
    }
};

std::vector<std::string> split_nul(std::string const& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\0', start);
        if (end == std::string::npos) end = text.size();
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// The ignore-rule fixture: nested .gitignore files with negations, folder-only and anchored patterns,
// globs, escapes and trailing spaces, info/exclude and a global excludes file, odd names and links.
void build_fixture(std::filesystem::path const& repo) {
    write_text(repo / ".gitignore",
               "# a comment\n"
               "*.log\n"
               "!keep.log\n"
               "gen/\n"
               "/root-only.txt\n"
               "docs/**/*.tmp\n"
               "trailing.txt   \n"
               "spaced\\ \n"
               "\\#hash.txt\n"
               "\\!bang.txt\n"
               "a/**/z.md\n"
               "**/deep-any\n"
               "[abc]-class.c\n"
               "[!x]?-neg.c\n"
               "num[[:digit:]].txt\n"
               "logs/\n"
               "linkdir/\n"
               "data\n"
               "!wanted.bak\n"
               "!shown.secret\n"
               "*/mid/*.c\n"
               "\n");
    for (auto const* file : {"x.log", "keep.log", "sub/y.log", "sub/keep.log", "gen/out.c", "sub/gen", "root-only.txt",
                             "sub/root-only.txt", "docs/c.tmp", "docs/a/b/c.tmp", "docs/c.txt", "trailing.txt", "spaced ", "spaced",
                             "#hash.txt", "!bang.txt", "a/z.md", "a/b/c/z.md", "b/z.md", "q/w/deep-any", "deep-any/inside.txt",
                             "a-class.c", "d-class.c", "ab-neg.c", "xb-neg.c", "num7.txt", "numx.txt", "logs/today.txt", "sub/logs",
                             "data", "sub/data/inner.txt", "x.bak", "wanted.bak", "k.secret", "shown.secret", "e/mid/f.c",
                             "e/f/mid/g.c", ".hidden", ".config/settings.json", "-dash.txt", "new\nline.txt",
                             "bad\xFF.log", "bad\xFF.txt", "excluded-dir/a.txt", "g.glob", "sub/important.log", "sub/local.txt",
                             "sub/deeper/local.txt", "sub/deeper/x.tmp", "plain.txt"})
        write_text(repo / file, file);
    write_text(repo / "gen/.gitignore", "!out.c\n"); // no re-inclusion below an excluded folder
    write_text(repo / "sub/.gitignore", "!important.log\n/local.txt\n*.tmp\n");
    std::filesystem::create_directories(repo / "sub/linkdir-target");
    std::filesystem::create_symlink("sub/linkdir-target", repo / "linkdir");
    std::filesystem::create_symlink("plain.txt", repo / "link-to-file");
    std::filesystem::create_symlink(".", repo / "sub/loop");
    std::filesystem::create_directories(repo / "empty-dir");
}

TEST_F(WalkTest, AgreesWithGitOnEveryPath) {
    struct Case {
        std::string name;
        bool xdg_default; // global excludes at $XDG_CONFIG_HOME/git/ignore instead of core.excludesFile
    };
    for (auto const& c : {Case{"core.excludesFile in ~/.gitconfig", false}, Case{"default XDG ignore file", true}}) {
        SCOPED_TRACE(c.name);
        auto repo = root() / (c.xdg_default ? "repo-xdg" : "repo");
        std::filesystem::create_directories(repo);
        ASSERT_EQ(git(repo, {"init", "-q"}).code, 0);
        build_fixture(repo);
        write_text(repo / ".git/info/exclude", "*.secret\nexcluded-dir/\n");
        std::filesystem::remove(home() / ".gitconfig");
        std::filesystem::remove(config_home() / "git/ignore");
        if (c.xdg_default) {
            write_text(config_home() / "git/ignore", "*.bak\n*.glob\n");
        } else {
            write_text(home() / "my-excludes", "*.bak\n*.glob\n");
            write_text(home() / ".gitconfig", "[user]\n\tname = x\n[core]\n\texcludesFile = \"~/my-excludes\" ; a comment\n");
        }

        std::vector<std::string> all;
        for (auto it = std::filesystem::recursive_directory_iterator(repo); it != std::filesystem::recursive_directory_iterator(); ++it) {
            auto relative = it->path().lexically_relative(repo).string();
            if (relative == ".git") {
                it.disable_recursion_pending();
                continue;
            }
            all.push_back(relative);
        }
        std::string input;
        for (auto const& path : all) input += path + '\0';
        auto checked = git(repo, {"check-ignore", "--no-index", "-v", "-n", "-z", "--stdin"}, input);
        ASSERT_TRUE(checked.code == 0 || checked.code == 1) << checked.err;
        auto fields = split_nul(checked.out);
        ASSERT_EQ(fields.size() % 4, 0u);
        std::map<std::string, bool> git_ignored;
        for (std::size_t i = 0; i + 3 < fields.size(); i += 4)
            git_ignored[fields[i + 3]] = !fields[i + 2].empty() && fields[i + 2][0] != '!';
        for (auto const& path : all) { EXPECT_TRUE(git_ignored.contains(path)) << "git did not answer for " << path; }
        ASSERT_EQ(git_ignored.size(), all.size());
        // The fixture must exercise both outcomes.
        ASSERT_TRUE(git_ignored.at("x.log"));
        ASSERT_FALSE(git_ignored.at("keep.log"));
        ASSERT_TRUE(git_ignored.at("k.secret"));
        ASSERT_TRUE(git_ignored.at("x.bak"));

        auto ours = walked(repo.string());
        for (auto const& [path, ignored] : git_ignored) {
            SCOPED_TRACE(path);
            EXPECT_EQ(ours.contains(path), !ignored);
        }

        auto listed = git(repo, {"ls-files", "-o", "--exclude-standard", "-z"});
        ASSERT_EQ(listed.code, 0) << listed.err;
        std::vector<std::string> expected;
        for (auto const& path : split_nul(listed.out))
            if (!std::filesystem::is_symlink(repo / path)) expected.push_back(base::path_text(path));
        std::sort(expected.begin(), expected.end());
        auto files = fs::list_files(repo.string());
        ASSERT_TRUE(files) << files.error();
        EXPECT_EQ(*files, expected);
    }
}

TEST_F(WalkTest, IgnoreFilesOfTheirOwn) {
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> files; // path, content
        std::string root;
        std::vector<std::string> listed;
        std::vector<std::string> git_init; // folders made repositories
    };
    std::vector<Case> const cases = {
        {".ignore before the .gitignore of its folder",
         {{".gitignore", "*.txt\n!b.md\n"}, {".ignore", "!keep.txt\nb.md\n"}, {"keep.txt", ""}, {"other.txt", ""}, {"b.md", ""}},
         "",
         {".gitignore", ".ignore", "keep.txt"},
         {}},
        {"a deeper .gitignore over a shallower .ignore",
         {{".ignore", "*.md\n"}, {"sub/.gitignore", "!p.md\n"}, {"sub/p.md", ""}, {"q.md", ""}},
         "",
         {".ignore", "sub/.gitignore", "sub/p.md"},
         {}},
        {"outside any repository",
         {{".gitignore", "*.o\n"}, {"a.o", ""}, {"a.c", ""}},
         "",
         {".gitignore", "a.c"},
         {}},
        {"folders above the root outside a repository",
         {{".gitignore", "*.tmp\n"}, {"child/x.tmp", ""}, {"child/x.txt", ""}},
         "child",
         {"x.txt"},
         {}},
        {"folders above the root up to the repository's top",
         {{".gitignore", "*.md\n"}, {"repo/.gitignore", "*.log\n"}, {"repo/sub/a.log", ""}, {"repo/sub/a.md", ""}},
         "repo/sub",
         {"a.md"},
         {"repo"}},
        {"a nested repository has rules of its own",
         {{".gitignore", "*.gen\n"},
          {".git/info/exclude", "*.out\n"},
          {"inner/.git/info/exclude", "*.ex\n"},
          {"inner/a.gen", ""},
          {"inner/b.ex", ""},
          {"inner/c.out", ""},
          {"d.out", ""},
          {"e.gen", ""}},
         "",
         {".gitignore", "inner/a.gen", "inner/c.out"},
         {"", "inner"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto base = root() / "case";
        std::filesystem::remove_all(base);
        std::filesystem::create_directories(base);
        for (auto const& repo : c.git_init) {
            std::filesystem::create_directories(base / repo);
            ASSERT_EQ(git((base / repo).string(), {"init", "-q"}).code, 0);
        }
        for (auto const& [file, content] : c.files) write_text(base / file, content);
        auto files = fs::list_files((base / c.root).string());
        ASSERT_TRUE(files) << files.error();
        EXPECT_EQ(*files, c.listed);
    }
}

TEST_F(WalkTest, WalksDepthFirstInListingOrderWithoutFollowingLinks) {
    write_text(path("t/a/one"), "");
    write_text(path("t/b/two"), "");
    std::filesystem::create_directory_symlink(".", path("t/a/loop"));
    std::filesystem::create_directory_symlink(path("t/b"), path("t/to_b"));
    std::vector<std::pair<std::string, fs::EntryKind>> order;
    fs::walk(path("t"), {}, [&](fs::WalkEntry const& entry) {
        order.emplace_back(std::string(entry.relative), entry.kind);
        EXPECT_EQ(std::string(entry.path), path("t") + "/" + std::string(entry.relative));
        EXPECT_EQ(entry.depth, static_cast<std::size_t>(std::count(entry.relative.begin(), entry.relative.end(), '/') + 1));
        return true;
    });
    ASSERT_EQ(order.size(), 6u);
    // A folder's entries come right after it.
    for (std::size_t i = 0; i < order.size(); ++i) {
        auto const& [relative, kind] = order[i];
        if (kind != fs::EntryKind::dir) continue;
        std::size_t children = 0;
        for (std::size_t j = i + 1; j < order.size() && order[j].first.starts_with(relative + "/"); ++j) ++children;
        EXPECT_EQ(children, relative == "a" ? 2u : 1u) << relative;
    }
    for (auto const& [relative, kind] : order) {
        if (relative == "a/loop" || relative == "to_b") { EXPECT_EQ(kind, fs::EntryKind::link) << relative; }
    }
}

TEST_F(WalkTest, FollowsLinksToFoldersWhenAskedUntilTheFilterBoundsALoop) {
    write_text(path("t/a/one"), "");
    write_text(path("t/b/two"), "");
    std::filesystem::create_directory_symlink(".", path("t/a/loop"));
    std::filesystem::create_directory_symlink(path("t/b"), path("t/to_b"));
    std::filesystem::create_symlink(path("t/missing"), path("t/broken"));
    fs::WalkOptions options;
    options.ignore_files = false;
    options.follow_links = true;
    options.filter = [](fs::WalkEntry const& entry) { return entry.depth <= 3; };
    std::map<std::string, fs::EntryKind> seen;
    fs::walk(path("t"), options, [&](fs::WalkEntry const& entry) {
        seen.emplace(std::string(entry.relative), entry.kind);
        return true;
    });
    std::map<std::string, fs::EntryKind> const expected = {
        {"a", fs::EntryKind::dir},           {"a/one", fs::EntryKind::file},
        {"a/loop", fs::EntryKind::dir},      {"a/loop/one", fs::EntryKind::file},
        {"a/loop/loop", fs::EntryKind::dir}, {"b", fs::EntryKind::dir},
        {"b/two", fs::EntryKind::file},      {"to_b", fs::EntryKind::dir},
        {"to_b/two", fs::EntryKind::file},   {"broken", fs::EntryKind::link},
    };
    EXPECT_EQ(seen, expected);
}

TEST_F(WalkTest, FilterHookStopAndFoldersThatChangeMidWalk) {
    write_text(path("t/drop/.gitignore"), "*\n");
    write_text(path("t/drop/inner.txt"), "");
    std::filesystem::create_directories(path("t/swap/sub"));
    write_text(path("t/keep.txt"), "");

    struct Case {
        std::string name;
        std::size_t stop_after; // 0: never
        bool swap;              // replace "swap" by a file when it is visited
    };
    for (auto const& c : {Case{"filter drops a folder unread", 0, false}, Case{"stop", 1, false}, Case{"folder replaced by a file", 0, true}}) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(path("t/swap"));
        std::filesystem::create_directories(path("t/swap/sub"));
        std::vector<std::string> seen;
        fs::WalkOptions options;
        options.filter = [](fs::WalkEntry const& entry) { return entry.name != "drop"; };
        fs::walk(path("t"), options, [&](fs::WalkEntry const& entry) {
            seen.emplace_back(entry.relative);
            if (c.swap && entry.relative == "swap") {
                std::filesystem::remove_all(path("t/swap"));
                write_text(path("t/swap"), "now a file");
            }
            return c.stop_after == 0 || seen.size() < c.stop_after;
        });
        if (c.stop_after) {
            EXPECT_EQ(seen.size(), c.stop_after);
            continue;
        }
        std::set<std::string> got(seen.begin(), seen.end());
        EXPECT_FALSE(got.contains("drop"));
        EXPECT_FALSE(got.contains("drop/inner.txt"));
        EXPECT_TRUE(got.contains("keep.txt"));
        EXPECT_EQ(got.contains("swap/sub"), !c.swap);
    }
}

TEST_F(WalkTest, VeryDeepTreesAreWalkedAsFarAsTheSystemAllows) {
    // Deeper than PATH_MAX: made with mkdirat, one level at a time.
    std::filesystem::create_directories(path("deep"));
    int fd = ::open(path("deep").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    constexpr int LEVELS = 2500;
    for (int level = 0; level < LEVELS; ++level) {
        ASSERT_EQ(mkdirat(fd, "d", 0755), 0);
        int next = openat(fd, "d", O_RDONLY | O_DIRECTORY);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
        if (level == 10) ::close(openat(fd, "shallow.txt", O_CREAT | O_WRONLY, 0644));
    }
    ::close(fd);
    auto files = fs::list_files(path("deep"));
    ASSERT_TRUE(files) << files.error();
    ASSERT_EQ(files->size(), 1u);
    EXPECT_TRUE(files->front().ends_with("/shallow.txt"));
    // remove_all can't reach below PATH_MAX: peel one level at a time from the top.
    auto top = std::filesystem::path(path("deep"));
    while (std::filesystem::exists(top / "d")) {
        if (std::filesystem::exists(top / "d/d")) std::filesystem::rename(top / "d/d", top / "next");
        std::filesystem::remove_all(top / "d");
        if (std::filesystem::exists(top / "next")) std::filesystem::rename(top / "next", top / "d");
    }
}

TEST(Wildmatch, FollowsGitsRules) {
    using enum fs::ignore::WildMode;
    struct Case {
        std::string pattern, text;
        fs::ignore::WildMode mode;
        bool matches;
    };
    Case const cases[] = {
        {"foo", "foo", pathname, true},
        {"foo", "bar", pathname, false},
        {"???", "foo", pathname, true},
        {"*", "foo/bar", pathname, false},
        {"*", "foo/bar", plain, true},
        {"**", "foo/bar", pathname, true},
        {"**/foo", "foo", pathname, true},
        {"**/foo", "a/b/foo", pathname, true},
        {"foo/**", "foo/a/b", pathname, true},
        {"foo/**", "foo", pathname, false},
        {"a/**/b", "a/b", pathname, true},
        {"a/**/b", "a/x/y/b", pathname, true},
        {"a/**b", "a/x/b", pathname, false},
        {"a**b", "axb", pathname, true},
        {"*.c", "dir/x.c", pathname, false},
        {"[a-c]x", "bx", pathname, true},
        {"[!a-c]x", "dx", pathname, true},
        {"[^a-c]x", "ax", pathname, false},
        {"[]]", "]", pathname, true},
        {"[]-]", "-", pathname, true},
        {"[[:digit:]]", "5", pathname, true},
        {"[[:alpha:][:digit:]]", "z", pathname, true},
        {"[[:nope:]]", "a", pathname, false},
        {"\\*", "*", pathname, true},
        {"\\*", "x", pathname, false},
        {"a?c", "a/c", pathname, false},
        {"a[/]c", "a/c", pathname, false},
        {"*/mid/*.c", "e/mid/f.c", pathname, true},
        {"*/mid/*.c", "e/f/mid/g.c", pathname, false},
        {"foo\\", "foo", pathname, false},
        {"[", "[", pathname, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.pattern + " ~ " + c.text);
        EXPECT_EQ(fs::ignore::wildmatch(c.pattern, c.text, c.mode), c.matches);
    }
}

// Found by fuzzing: git's algorithm retries every "**/" at every folder, so a dozen of them before a
// mismatch took minutes; the outcome stays the same.
TEST(IgnoreWildmatch, ManyDoubleStarsEndQuickly) {
    std::string pattern;
    for (int i = 0; i < 12; ++i) pattern += "**/*/";
    pattern += "n";
    std::string deep;
    for (int i = 0; i < 40; ++i) deep += "a/";
    EXPECT_FALSE(fs::ignore::wildmatch(pattern, deep + "b", fs::ignore::WildMode::pathname));
    EXPECT_TRUE(fs::ignore::wildmatch(pattern, deep + "n", fs::ignore::WildMode::pathname));
    std::string shallow;
    for (int i = 0; i < 11; ++i) shallow += "a/";
    EXPECT_FALSE(fs::ignore::wildmatch(pattern, shallow + "n", fs::ignore::WildMode::pathname)); // one folder short of the twelve "*/"
    EXPECT_TRUE(fs::ignore::wildmatch(pattern, shallow + "a/n", fs::ignore::WildMode::pathname));
}

TEST(IgnoreParse, LinesBecomePatterns) {
    auto patterns = fs::ignore::parse("\xEF\xBB\xBF# c\n\n!neg\n/anchored\nsub/dir/\nbase/\ntrail  \nkeep\\ \n\\#lit\n");
    ASSERT_EQ(patterns.size(), 7u);
    struct Case {
        std::string glob;
        bool negated, dir_only, basename;
    };
    Case const expected[] = {
        {"neg", true, false, true},        {"anchored", false, false, false}, {"sub/dir", false, true, false},
        {"base", false, true, true},       {"trail", false, false, true},     {"keep\\ ", false, false, true},
        {"\\#lit", false, false, true},
    };
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        SCOPED_TRACE(expected[i].glob);
        EXPECT_EQ(patterns[i].glob, expected[i].glob);
        EXPECT_EQ(patterns[i].negated, expected[i].negated);
        EXPECT_EQ(patterns[i].dir_only, expected[i].dir_only);
        EXPECT_EQ(patterns[i].basename, expected[i].basename);
    }
}

} // namespace
