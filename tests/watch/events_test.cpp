#include "watch/describe.h"
#include "watch/watch.h"

#include <gtest/gtest.h>

namespace {

TEST(OnEvents, FiltersAndFoldsOneBatch) {
    std::string const root = "/p/proj";
    struct Case {
        std::string name;
        std::vector<std::string> reported; // relative to root unless absolute
        bool overflow;
        std::vector<std::string> paths;
        bool git;
        bool event;
    };
    std::vector<Case> const cases = {
        {"only objects", {".git/objects/ab/cdef", ".git/objects/pack"}, false, {}, false, false},
        {"HEAD alone", {".git/HEAD"}, false, {}, true, true},
        {"index, ORIG_HEAD, FETCH_HEAD, MERGE_HEAD", {".git/index", ".git/ORIG_HEAD", ".git/FETCH_HEAD", ".git/MERGE_HEAD"}, false, {}, true, true},
        {"a ref", {".git/refs/heads/main"}, false, {}, true, true},
        {"refs alone, logs/HEAD and .git itself", {".git/refs", ".git/logs/HEAD", ".git", ".git/config"}, false, {}, false, false},
        {"nested .git, also in skipped folders", {"vendor/lib/.git/HEAD"}, false, {}, true, true},
        {"nested .git index in node_modules", {"node_modules/pkg/.git/index"}, false, {}, true, true},
        {"the same file twice", {"src/a.rs", "src/b.rs", "src/a.rs"}, false, {"src/a.rs", "src/b.rs"}, false, true},
        {"skipped names are whole components",
         {"src/node_modules_old/a.js", "Node_Modules/a.js", "web/node_modules/a.js", "x/.cache/y", "a/__pycache__/b.pyc"},
         false,
         {"src/node_modules_old/a.js", "Node_Modules/a.js"},
         false,
         true},
        {"temporary save files", {"notes.tmp", ".a.txt.pellmorane-0123456789abcdef0123456789abcdef.tmp"}, false, {"notes.tmp"}, false, true},
        {"the root itself", {""}, false, {""}, false, true},
        {"outside the root", {"/p/other/a", "/p/projection/b"}, false, {}, false, false},
        {"overflow", {"src/a"}, true, {"", "src/a"}, true, true},
        {"invalid utf-8 in its escaped text form", {"bad\xFFname"}, false, {std::string("bad\0ffname", 10)}, false, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        watch::Batch batch;
        batch.overflow = c.overflow;
        auto full = [&](std::string const& relative) {
            if (relative.starts_with('/')) return relative;
            return relative.empty() ? root : root + "/" + relative;
        };
        for (auto const& relative : c.reported) batch.paths.push_back(full(relative));
        auto change = watch::on_events(root, "/p/proj/", batch);
        ASSERT_EQ(change.has_value(), c.event);
        if (!change) continue;
        EXPECT_EQ(change->root, "/p/proj/"); // the text watch_start received
        std::vector<std::string> expected;
        for (auto const& relative : c.paths) expected.push_back(full(relative));
        EXPECT_EQ(change->paths, expected);
        EXPECT_EQ(change->git, c.git);
    }
}

TEST(OnEvents, PayloadKeysInOrder) {
    watch::FsChange change{"/r", {"/r/a"}, true};
    EXPECT_EQ(json::dump(json::write(change)), R"({"root":"/r","paths":["/r/a"],"git":true})");
}

} // namespace
