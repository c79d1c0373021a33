#include "json/json.h"
#include "proc/proc.h"
#include "search/describe.h"
#include "search/search_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#ifndef PM_SEARCH_TOOL
#error "PM_SEARCH_TOOL names the helper program"
#endif

namespace {

using search_test::Project;
using proc_test::slurp;

class Replace : public Project {
protected:
    search::ReplaceRequest request(std::string query, std::string replacement, std::vector<std::string> paths, bool regex = false) {
        search::ReplaceRequest r{this->query(std::move(query)), std::move(replacement), std::move(paths)};
        r.query.regex = regex;
        return r;
    }
    // Runs the request in the helper program, under `wrapper` (another user, a file-size limit).
    std::string run_tool(std::vector<std::string> wrapper, search::ReplaceRequest const& r) {
        proc::SpawnOptions options;
        options.program = wrapper.front();
        options.args.assign(wrapper.begin() + 1, wrapper.end());
        options.args.push_back(PM_SEARCH_TOOL);
        options.args.push_back(json::dump(json::write(r)));
        auto ran = proc::capture(options, std::nullopt, std::chrono::seconds(30));
        EXPECT_TRUE(ran);
        return ran ? std::string(base_trim(ran->out)) : std::string();
    }
    static std::string_view base_trim(std::string_view text) {
        while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
        return text;
    }
};

class Groups : public search::MatchGroups {
public:
    std::optional<std::string_view> number(std::size_t n) const override {
        if (n == 0) return "key=value";
        if (n == 1) return "key";
        if (n == 2) return "value";
        return std::nullopt;
    }
    std::optional<std::string_view> name(std::string_view name) const override {
        if (name == "word") return "key";
        return std::nullopt;
    }
};

TEST(ExpandReplacement, References) {
    struct Case {
        std::string replacement, out;
    };
    std::vector<Case> cases{
        {"$2=$1", "value=key"}, {"$1x", ""}, {"${1}x", "keyx"}, {"$$", "$"}, {"$$1", "$1"}, {"$word!", "key!"},
        {"${word}s", "keys"}, {"$9", ""}, {"${nope}", ""}, {"a $ b", "a $ b"}, {"end$", "end$"}, {"${1", "${1"},
        {"${}", "${}"}, {"$0", "key=value"}, {"plain", "plain"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.replacement);
        std::string out;
        search::expand_replacement(c.replacement, Groups{}, out);
        EXPECT_EQ(out, c.out);
    }
}

TEST_F(Replace, RewritesInPlaceWithCountsAndKeepsTheRest) {
    auto crlf = file("crlf.txt", "foo\r\nfoo\r\nfoo");
    auto bom = file("bom.txt", "\xEF\xBB\xBF" "foo bar\n");
    auto none = file("none.txt", "nothing\n");
    auto pairs = file("pairs.txt", "key=value\na=b\n");
    std::filesystem::create_symlink("bom.txt", std::filesystem::path(project()) / "link.txt");
    struct stat before {};
    ::stat(crlf.c_str(), &before);

    auto result = search::run_replace(request("foo", "$1", {"crlf.txt", bom, "none.txt", "missing.txt"}));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->files, 2u);
    EXPECT_EQ(result->replacements, 4u);
    EXPECT_EQ(slurp(crlf), "$1\r\n$1\r\n$1");
    EXPECT_EQ(slurp(bom), "\xEF\xBB\xBF" "$1 bar\n");
    EXPECT_EQ(slurp(none), "nothing\n");
    struct stat after {};
    ::stat(crlf.c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino);

    file("crlf.txt", "foo\r\nfoo\r\nfoo");
    result = search::run_replace(request("foo$", "X", {"crlf.txt"}, true));
    EXPECT_EQ(result->replacements, 1u);
    EXPECT_EQ(slurp(crlf), "foo\r\nfoo\r\nX");

    result = search::run_replace(request("(\\w+)=(\\w+)", "$2=$1", {"pairs.txt", "pairs.txt"}, true));
    EXPECT_EQ(result->files, 2u);
    EXPECT_EQ(slurp(pairs), "key=value\na=b\n") << "listed twice: swapped and swapped back";

    file("abc.txt", "abc");
    result = search::run_replace(request("b*", "-", {"abc.txt"}, true));
    EXPECT_EQ(result->replacements, 1u);
    EXPECT_EQ(slurp(std::filesystem::path(project()) / "abc.txt"), "-a-c-");

    result = search::run_replace(request("bar", "baz", {"link.txt"}));
    EXPECT_EQ(result->files, 1u);
    EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::path(project()) / "link.txt"));
    EXPECT_EQ(slurp(bom), "\xEF\xBB\xBF" "$1 baz\n");

    auto word = request("(a)", "[$1]", {"pairs.txt"}, true);
    word.query.whole_word = true;
    result = search::run_replace(word);
    EXPECT_EQ(slurp(pairs), "key=value\n[a]=b\n");

    EXPECT_EQ(search::run_replace(request("", "x", {"pairs.txt"}))->files, 0u);
    EXPECT_EQ(search::run_replace(request("(", "x", {"pairs.txt"}, true)).error(), "regex inválida: missing closing parenthesis");
    file("cat.txt", std::string(40, 'a') + "!");
    EXPECT_EQ(search::run_replace(request("(a+)+$", "x", {"cat.txt"}, true)).error(), search::TOO_COSTLY)
        << "a pattern that compiles is not called invalid";
    EXPECT_EQ(slurp(std::filesystem::path(project()) / "cat.txt"), std::string(40, 'a') + "!");
}

TEST_F(Replace, ARefusedWriteStopsThereAndLeavesTheRestUntouched) {
    // As root every write is allowed: the replace runs as nobody.
    std::vector<std::string> files;
    for (int i = 1; i <= 5; ++i) files.push_back(file("f" + std::to_string(i) + ".txt", "foo " + std::to_string(i) + "\n"));
    for (auto const& folder : {root(), std::filesystem::path(project())}) chmod(folder.c_str(), 0755);
    for (auto const& f : files) chmod(f.c_str(), 0666);
    chmod(files[2].c_str(), 0444);
    auto output = run_tool({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"},
                           request("foo", "bar", {"f1.txt", "f2.txt", "f3.txt", "f4.txt", "f5.txt"}));
    EXPECT_EQ(output, "error: no se pudo escribir f3.txt: Permission denied. Ya habían cambiado 2 archivos: f1.txt, f2.txt");
    EXPECT_EQ(slurp(files[0]), "bar 1\n");
    EXPECT_EQ(slurp(files[1]), "bar 2\n");
    EXPECT_EQ(slurp(files[2]), "foo 3\n");
    EXPECT_EQ(slurp(files[3]), "foo 4\n");
    EXPECT_EQ(slurp(files[4]), "foo 5\n");
}

TEST_F(Replace, AWriteThatFailsPartwayPutsTheEarlierTextBack) {
    std::string earlier = std::string(100, 'x') + " foo\n";
    auto target = file("grow.txt", earlier);
    // The new text passes the 1000-byte file-size limit, the earlier one does not.
    auto output = run_tool({"prlimit", "--fsize=1000"}, request("foo", std::string(2000, 'y'), {"grow.txt"}));
    EXPECT_EQ(output, "error: no se pudo escribir grow.txt: File too large");
    EXPECT_EQ(slurp(target), earlier);

    // As on a disk that fills up: the file that fit stays changed and is named.
    auto small = file("small.txt", "foo\n");
    output = run_tool({"prlimit", "--fsize=1000"}, request("foo", std::string(990, 'y'), {"small.txt", "grow.txt"}));
    EXPECT_EQ(output, "error: no se pudo escribir grow.txt: File too large. Ya había cambiado 1 archivo: small.txt");
    EXPECT_EQ(slurp(small), std::string(990, 'y') + "\n");
    EXPECT_EQ(slurp(target), earlier);
}

TEST_F(Replace, AFailureAfterRewritesNamesTheFilesThatChanged) {
    file("cat.txt", std::string(40, 'a') + "!");
    struct Case {
        char const* name;
        std::size_t before;
        std::string named;
    };
    std::string twenty;
    for (int i = 0; i < 20; ++i) twenty += (i ? ", f" : "f") + std::to_string(i) + ".txt";
    Case const cases[] = {
        {"none", 0, ""},
        {"one", 1, ". Ya había cambiado 1 archivo: f0.txt"},
        {"more than are named", 22, ". Ya habían cambiado 22 archivos: " + twenty + " y 2 más"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < c.before; ++i) {
            paths.push_back("f" + std::to_string(i) + ".txt");
            file(paths.back(), "foo\n");
        }
        paths.push_back("cat.txt");
        auto result = search::run_replace(request("foo|(a+)+$", "bar", paths, true));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), std::string(search::TOO_COSTLY) + c.named);
        for (std::size_t i = 0; i < c.before; ++i) EXPECT_EQ(slurp(std::filesystem::path(project()) / paths[i]), "bar\n");
    }
}

} // namespace
