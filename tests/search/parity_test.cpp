// The (file, line) pairs of our search beside ripgrep's on the same tree, for a table of queries.

#include "json/json.h"
#include "proc/proc.h"
#include "search/search_fixture.h"

#include <random>
#include <set>

namespace {

using Pairs = std::set<std::pair<std::string, std::uint64_t>>;

constexpr char const* SKIPPED[] = {"node_modules", "target", "dist", "build", ".next", ".turbo", ".venv", "coverage"};

class Parity : public search_test::Project {
protected:
    void SetUp() override {
        Project::SetUp();
        file("words.txt", "ÑANDÚ corre\nñandú duerme\nfoo_bar foo\nfoobar\nx(y) z\ncafé CAFÉ\n");
        file("src/main.rs", "fn main() {\n    let foo = 1; // FOO\n}\n");
        file("crlf.txt", "foo\r\nbar foo\r\n");
        file(".gitignore", "*.log\nignored/\n");
        file("app.log", "foo\n");
        file("ignored/a.txt", "foo\n");
        file("logs/b.txt", "foo\n");
        file(".hidden/c.txt", "foo\n");
        file("node_modules/d/e.txt", "foo\n");
        file("Build/f.txt", "foo\n");
        file("skip-latin1.txt", "foo \xE9\n");
        file("skip-nul.txt", std::string("foo\n\0", 5));
        std::mt19937 random(7);
        char const* vocabulary[] = {"foo", "bar", "baz", "qux", "Foo", "FOO", "ñandú", "naïve", "x1", "y_2", "(", ")", "=", "café"};
        for (int i = 0; i < 300; ++i) {
            std::string text;
            int lines = 1 + static_cast<int>(random() % 30);
            for (int l = 0; l < lines; ++l) {
                int words = static_cast<int>(random() % 12);
                for (int w = 0; w < words; ++w) text += std::string(vocabulary[random() % std::size(vocabulary)]) + (random() % 4 ? " " : "");
                text += "\n";
            }
            std::string folder = "gen/d" + std::to_string(i % 7) + "/e" + std::to_string(i % 3);
            if (i % 50 == 0) file(folder + "/.gitignore", "*.tmp\n");
            file(folder + "/f" + std::to_string(i) + (i % 10 == 0 ? ".tmp" : ".txt"), text);
        }
    }

    Pairs ours(search::SearchQuery q) {
        q.root = project();
        q.max_results = 20000;
        auto result = search::run_search(q);
        EXPECT_TRUE(result) << result.error();
        Pairs pairs;
        if (!result) return pairs;
        EXPECT_FALSE(result->truncated);
        for (auto const& f : result->files)
            for (auto const& m : f.matches) pairs.emplace(f.path, m.line);
        return pairs;
    }

    Pairs ripgrep(search::SearchQuery const& q, std::vector<std::string> const& globs) {
        proc::SpawnOptions options;
        options.program = "rg";
        options.cwd = project();
        options.args = {"--hidden", "--no-follow", "-g", "!.git", "--max-filesize", "2M", "--no-require-git", "--json"};
        for (auto const* name : SKIPPED) {
            options.args.push_back("-g");
            options.args.push_back(std::string("!**/") + name + "/**");
        }
        for (auto const& glob : globs) {
            options.args.push_back("-g");
            options.args.push_back(glob);
        }
        options.args.push_back(q.case_sensitive ? "-s" : "-i");
        if (q.whole_word) options.args.push_back("-w");
        if (!q.regex) options.args.push_back("-F");
        options.args.push_back("-e");
        options.args.push_back(q.query);
        auto ran = proc::capture(options, std::nullopt, std::chrono::seconds(60));
        EXPECT_TRUE(ran && ran->exit.code && *ran->exit.code <= 1) << (ran ? ran->err : ran.error());
        Pairs pairs;
        if (!ran) return pairs;
        std::string_view rest = ran->out;
        while (!rest.empty()) {
            auto end = rest.find('\n');
            auto line = rest.substr(0, end);
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
            auto value = json::parse(line);
            if (!value || (*value)["type"] != "match") continue;
            std::string path = (*value)["data"]["path"]["text"];
            if (path.starts_with("./")) path.erase(0, 2);
            if (path.starts_with("skip-")) continue; // read by rg, not text by our rules
            pairs.emplace(path, (*value)["data"]["line_number"].get<std::uint64_t>());
        }
        return pairs;
    }
};

TEST_F(Parity, SameFilesAndLinesAsRipgrep) {
    ASSERT_TRUE(proc::find_program("rg")) << "ripgrep is needed";
    struct Case {
        std::string name, query;
        bool regex, case_sensitive, whole_word;
        std::string include, exclude;
        std::vector<std::string> rg_globs; // the same overrides, as rg takes them
    };
    std::vector<Case> cases{
        {"literal", "foo", false, true, false, "", "", {}},
        {"case-insensitive accented", "ñandú", false, false, false, "", "", {}},
        {"case-insensitive café", "CAFÉ", false, false, false, "", "", {}},
        {"whole word", "foo", false, true, true, "", "", {}},
        {"literal with signs", "x(y)", false, true, false, "", "", {}},
        {"regex with boundaries and classes", "\\bfo+\\b|[xy]_?\\d", true, true, false, "", "", {}},
        {"regex caseless word", "\\w+é", true, false, false, "", "", {}},
        {"include", "foo", false, true, false, "*.rs", "", {"*.rs"}},
        {"include folder", "foo", false, true, false, "gen", "", {"**/gen", "**/gen/**"}},
        {"exclude", "foo", false, false, false, "", "logs, gen", {"!**/logs", "!**/logs/**", "!**/gen", "!**/gen/**"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        search::SearchQuery q{"", c.query, c.regex, c.case_sensitive, c.whole_word, c.include, c.exclude, std::nullopt};
        auto mine = ours(q);
        EXPECT_FALSE(mine.empty());
        EXPECT_EQ(mine, ripgrep(q, c.rg_globs));
    }
}

} // namespace
