// Recent projects on real files in the application folder of a temporary home.
#include "core/projects.h"
#include "core/app_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

namespace stdfs = std::filesystem;

class Projects : public core_test::AppFixture {};

TEST_F(Projects, LoadFallsBackToLastProjectWhenTheListDoesNotRead) {
    struct Case {
        std::string name;
        std::optional<std::string> recent, last;
        std::vector<std::string> expected;
    };
    std::vector<Case> cases = {
        {"both missing", std::nullopt, std::nullopt, {}},
        {"a list, as stored", R"(["/b", "/a", "/b", "/missing"])", "/x", {"/b", "/a", "/b", "/missing"}},
        {"empty list", "[]", "/home/u/app\n", {"/home/u/app"}},
        {"a number inside", R"(["/a", 3])", "  /home/u/app \t", {"/home/u/app"}},
        {"not an array", R"({"a": 1})", "/l", {"/l"}},
        {"not JSON", "[\"/a\"", "/l", {"/l"}},
        {"not UTF-8", "[\"/a\xff\"]", "/l", {"/l"}},
        {"blank last project", "[]", " \n", {}},
        {"last project not UTF-8", std::nullopt, "/a\xff", {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        stdfs::remove_all(app_folder());
        if (c.recent) write(app_folder() / "recent_projects.json", *c.recent);
        if (c.last) write(app_folder() / "last_project.txt", *c.last);
        EXPECT_EQ(core::load_recent_projects(app()), c.expected);
        // Loading never rewrites either file.
        if (c.recent) EXPECT_EQ(slurp(app_folder() / "recent_projects.json"), *c.recent);
        if (c.last) EXPECT_EQ(slurp(app_folder() / "last_project.txt"), *c.last);
    }
}

TEST_F(Projects, SameProjectComparesExactlyAfterSeparators) {
    struct Case {
        std::string a, b;
        bool same;
    };
    std::vector<Case> cases = {
        {"/home/u/app", "/home/u/app/", true},
        {"/home/u/app", "/home/u/app///", true},
        {"c:/work/app", "c:\\work\\app\\", true},
        {"/home/u/App", "/home/u/app", false}, // Linux names are case-sensitive
        {"/home/u/ÁRBOL", "/home/u/árbol", false},
        {"/home/u/app", "/home/u/ap", false},
        {"/", "", true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.a + " vs " + c.b);
        EXPECT_EQ(core::same_project(c.a, c.b), c.same);
    }
}

TEST_F(Projects, RememberPutsFirstDropsOtherSpellingsKeepsTwelveAndWritesExactBytes) {
    write(app_folder() / "recent_projects.json", R"(["c:/work/app", "/home/u/App", "/keep"])");
    core::remember_project(app(), "c:\\work\\app\\");
    EXPECT_EQ(core::load_recent_projects(app()), (std::vector<std::string>{"c:\\work\\app\\", "/home/u/App", "/keep"}));
    EXPECT_EQ(slurp(app_folder() / "recent_projects.json"),
              "[\n  \"c:\\\\work\\\\app\\\\\",\n  \"/home/u/App\",\n  \"/keep\"\n]");
    EXPECT_EQ(slurp(app_folder() / "last_project.txt"), "c:\\work\\app\\");

    for (int i = 1; i <= 13; ++i) core::remember_project(app(), "/p" + std::to_string(i));
    auto list = core::load_recent_projects(app());
    ASSERT_EQ(list.size(), 12u);
    EXPECT_EQ(list.front(), "/p13");
    EXPECT_EQ(list.back(), "/p2");

    for (auto const* name : {"recent_projects.json", "last_project.txt"}) {
        struct stat info {};
        ASSERT_EQ(::stat((app_folder() / name).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
    }
}

TEST_F(Projects, TextFormatEscapesAndNeverThrowsOnBadBytes) {
    EXPECT_EQ(core::recent_projects_text({}), "[]");
    EXPECT_EQ(core::recent_projects_text({"/a \"q\"\\", "/tab\there", "/ñ"}),
              "[\n  \"/a \\\"q\\\"\\\\\",\n  \"/tab\\there\",\n  \"/ñ\"\n]");
    EXPECT_EQ(core::recent_projects_text({"/bad\xff"}), "[\n  \"/bad\xEF\xBF\xBD\"\n]");
    // A remembered folder whose name is not UTF-8 reaches the file replaced, not as a crash.
    core::remember_project(app(), "/bad\xfe");
    EXPECT_EQ(slurp(app_folder() / "recent_projects.json"), "[\n  \"/bad\xEF\xBF\xBD\"\n]");
}

TEST_F(Projects, ABrokenListIsKeptAsideWhenRememberRewritesIt) {
    write(app_folder() / "recent_projects.json", "not json");
    core::remember_project(app(), "/new");
    EXPECT_EQ(slurp(app_folder() / "recent_projects.json"), "[\n  \"/new\"\n]");
    int asides = 0;
    for (auto const& entry : stdfs::directory_iterator(app_folder())) {
        if (entry.path().filename().string().starts_with("recent_projects.json.broken-")) {
            ++asides;
            EXPECT_EQ(slurp(entry.path()), "not json");
        }
    }
    EXPECT_EQ(asides, 1);
}

TEST_F(Projects, ListShowsExistingFoldersWithTheFirstSpellingOnly) {
    auto kept = make_folder("kept").string();
    auto other = make_folder("other").string();
    auto file = (root() / "projects" / "a-file").string();
    write(file, "x");
    stdfs::path gone = make_folder("gone");
    stdfs::remove(gone);
    core::remember_project(app(), other);
    core::remember_project(app(), gone.string());
    core::remember_project(app(), file);
    core::remember_project(app(), kept);
    write(app_folder() / "recent_projects.json",
          core::recent_projects_text({kept, kept + "/", file, gone.string(), other, other + "//"}));
    EXPECT_EQ(core::list_recent_projects(app()), (std::vector<std::string>{kept, other}));
    // The deleted folder stays in the file.
    EXPECT_NE(slurp(app_folder() / "recent_projects.json").find(gone.string()), std::string::npos);
}

} // namespace
