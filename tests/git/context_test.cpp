#include "git/git.h"
#include "git/describe.h"

#include "repo_fixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

namespace stdfs = std::filesystem;
using git_test::Repo;
using Args = std::vector<std::string>;

class Context : public Repo {};

TEST_F(Context, ChangesWithoutCommitsAreAgainstTheEmptyTreeOfEitherFormat) {
    for (auto const* format : {"sha1", "sha256"}) {
        SCOPED_TRACE(format);
        auto repo = folder(std::string("fresh-") + format);
        git(repo, {"init", "-q", std::string("--object-format=") + format});
        write(stdfs::path(repo) / "a.txt", "uno\n");
        git(repo, {"add", "a.txt"});
        write(stdfs::path(repo) / "suelto.txt", "sin seguir\n");
        log.take();

        auto context = git::changes_context(repo);
        ASSERT_TRUE(context) << context.error();
        EXPECT_NE(context->stat.find("a.txt | 1 +"), std::string::npos) << context->stat;
        EXPECT_NE(context->diff.find("new file mode 100644"), std::string::npos) << context->diff;
        EXPECT_NE(context->diff.find("+uno\n"), std::string::npos);
        EXPECT_EQ(context->untracked, (Args{"suelto.txt"}));
        EXPECT_FALSE(context->truncated);
        EXPECT_TRUE(logged_runs().empty()) << "the HEAD probe's \"no\" is no failed run";
    }
}

TEST_F(Context, ChangesListAtMost200UntrackedFilesAsGitPrintsThem) {
    auto repo = repository("untracked");
    for (int i = 0; i < 250; ++i) write(stdfs::path(repo) / ("n" + std::to_string(1000 + i)), "x\n");
    write(stdfs::path(repo) / " 0 con blancos ", "x\n");
    write(stdfs::path(repo) / "README.md", "cambiado\n");
    auto context = git::changes_context(repo);
    ASSERT_TRUE(context) << context.error();
    ASSERT_EQ(context->untracked.size(), 200u);
    EXPECT_EQ(context->untracked[0], " 0 con blancos ") << "kept untrimmed";
    EXPECT_EQ(context->untracked[1], "n1000");
    EXPECT_EQ(context->untracked[199], "n1198");
    EXPECT_FALSE(context->truncated) << "the list limit is not a cut of the diff";
    EXPECT_NE(context->diff.find("-# prueba\n+cambiado\n"), std::string::npos);
    EXPECT_EQ(json::dump(json::write(*context)).substr(0, 8), R"({"stat":)");
}

// Stages a one-line change whose diff (as `diff_of` prints it) is exactly `size` bytes; with `wide_at`, a
// two-byte character starts at that byte of the diff.
void shape_diff(std::function<std::string()> const& diff_of, std::function<void(std::string const&)> const& stage,
                std::size_t size, std::optional<std::size_t> wide_at) {
    std::string const probe(100, 'p');
    stage(probe);
    auto text = diff_of();
    auto offset = text.find(probe);
    ASSERT_NE(offset, std::string::npos);
    std::size_t const overhead = text.size() - probe.size();
    std::string line(size - overhead, 'a');
    if (wide_at) line.replace(*wide_at - offset, 2, "\xc3\xa9");
    stage(line);
    ASSERT_EQ(diff_of().size(), size);
}

TEST_F(Context, DiffsAreCutOnACharacterBoundaryWithNothingAppended) {
    struct Case {
        char const* name;
        bool staged; // staged_context (60,000) or changes_context (160,000)
        std::size_t size;
        std::optional<std::size_t> wide_at;
        std::size_t kept;
        bool truncated;
    };
    std::vector<Case> const cases = {
        {"changes at the limit", false, 160'000, {}, 160'000, false},
        {"changes one byte over", false, 160'001, {}, 160'000, true},
        {"changes with a character across the limit", false, 160'002, 159'999, 159'999, true},
        {"changes with a character ending at the limit", false, 160'002, 159'998, 160'000, true},
        {"staged at the limit", true, 60'000, {}, 60'000, false},
        {"staged one byte over", true, 60'001, {}, 60'000, true},
        {"staged with a character across the limit", true, 60'002, 59'999, 59'999, true},
    };
    int n = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto repo = repository("cut-" + std::to_string(n++));
        auto file = stdfs::path(repo) / "grande.txt";
        auto stage = [&](std::string const& line) {
            write(file, line + "\n");
            git(repo, {"add", "grande.txt"});
        };
        auto diff_of = [&] {
            return c.staged ? git(repo, {"diff", "--cached", "--no-ext-diff", "-U2"})
                            : git(repo, {"diff", "--no-ext-diff", "-U3", "HEAD"});
        };
        shape_diff(diff_of, stage, c.size, c.wide_at);
        std::string const whole = diff_of();
        std::string diff;
        bool truncated = false;
        if (c.staged) {
            auto context = git::staged_context(repo);
            ASSERT_TRUE(context) << context.error();
            diff = context->diff;
            truncated = context->truncated;
        } else {
            auto context = git::changes_context(repo);
            ASSERT_TRUE(context) << context.error();
            diff = context->diff;
            truncated = context->truncated;
        }
        EXPECT_EQ(diff.size(), c.kept);
        EXPECT_EQ(truncated, c.truncated);
        EXPECT_EQ(diff, whole.substr(0, c.kept)) << "a start of git's diff, nothing appended";
    }
}

TEST_F(Context, StagedSummaryWithAndWithoutCommits) {
    auto fresh = repository("fresh", true);
    write(stdfs::path(fresh) / "a.txt", "a\n");
    git(fresh, {"add", "a.txt"});
    log.take();
    auto first = git::staged_context(fresh);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->log, "");
    EXPECT_NE(first->stat.find("a.txt"), std::string::npos);
    EXPECT_EQ(logged_runs(), (std::vector<Args>{{"log", "-n", "8", "--pretty=format:%s"}})) << "the failed log is logged";

    auto repo = repository("history");
    for (int i = 1; i <= 9; ++i) commit_file(repo, "c" + std::to_string(i));
    auto nothing = git::staged_context(repo);
    ASSERT_TRUE(nothing) << nothing.error();
    EXPECT_EQ(nothing->stat, "");
    EXPECT_EQ(nothing->diff, "");
    EXPECT_FALSE(nothing->truncated);
    EXPECT_EQ(nothing->log, "c9\nc8\nc7\nc6\nc5\nc4\nc3\nc2");
    EXPECT_EQ(json::dump(json::write(*nothing)), R"({"stat":"","log":"c9\nc8\nc7\nc6\nc5\nc4\nc3\nc2","diff":"","truncated":false})");

    // Outside a repository git takes the diff for "--no-index" and says so.
    auto plain = git::staged_context(folder("plain"));
    ASSERT_FALSE(plain);
    EXPECT_TRUE(plain.error().starts_with("error: unknown option `cached'")) << plain.error();
}

TEST_F(Context, RangeSummary) {
    auto repo = cloned("range");
    git(repo, {"checkout", "-q", "-b", "feature"});
    auto none = git::range_context(repo, "origin/main");
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(json::dump(json::write(*none)), R"({"stat":"","log":"","diff":"","truncated":false})");

    write(stdfs::path(repo) / "x.txt", "x\n");
    git(repo, {"add", "x.txt"});
    git(repo, {"commit", "-q", "-m", "agrega x", "-m", "con cuerpo"});
    commit_file(repo, "y.txt");
    log.take();
    auto range = git::range_context(repo, "origin/main");
    ASSERT_TRUE(range) << range.error();
    EXPECT_EQ(range->log, "- y.txt\n\n- agrega x\ncon cuerpo\n");
    EXPECT_NE(range->stat.find("2 files changed"), std::string::npos) << range->stat;
    EXPECT_NE(range->diff.find("+++ b/x.txt"), std::string::npos);
    EXPECT_TRUE(log.take().empty());

    auto unknown = git::range_context(repo, "no-such-branch");
    ASSERT_FALSE(unknown);
    EXPECT_NE(unknown.error().find("no-such-branch...HEAD"), std::string::npos) << unknown.error();
    EXPECT_EQ(logged_runs(), (std::vector<Args>{{"diff", "--stat", "--end-of-options", "no-such-branch...HEAD"}}));
}

TEST_F(Context, ARangeBaseThatLooksLikeAnOptionIsRefused) {
    auto repo = cloned("option");
    auto target = test_root() / "victim.txt";
    write(target, "intacto\n");
    std::string const base = "--output=" + target.string();
    auto refused = git::range_context(repo, base);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "revisión inválida: " + base);
    EXPECT_TRUE(log.take().empty()) << "no git run";
    EXPECT_EQ(read(target), "intacto\n");
}

} // namespace
