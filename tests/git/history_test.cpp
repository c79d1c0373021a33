#include "git/git.h"
#include "git/describe.h"

#include "repo_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <thread>

namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using git_test::Repo;
using Args = std::vector<std::string>;

class History : public Repo {
protected:
    std::string head(std::string const& repo, std::string const& rev = "HEAD") {
        auto id = git(repo, {"rev-parse", rev});
        return id.substr(0, id.find('\n'));
    }
    void commit_all(std::string const& repo, std::string const& message, std::int64_t when = 1'700'000'000) {
        std::string date = "@" + std::to_string(when) + " +0000";
        git(repo, {"add", "-A"});
        git(repo, {"commit", "-q", "-m", message}, {{"GIT_AUTHOR_DATE", date}, {"GIT_COMMITTER_DATE", date}});
    }
    std::vector<std::string> subjects(std::vector<git::CommitInfo> const& commits) {
        std::vector<std::string> out;
        for (auto const& commit : commits) out.push_back(commit.subject);
        return out;
    }
};

TEST_F(History, PagesOfTheHistoryWithParentsAndDecorations) {
    auto repo = repository("pages");
    for (int i = 1; i <= 4; ++i) commit_file(repo, "c" + std::to_string(i), 1'700'000'000 + i);
    git(repo, {"tag", "v1", "HEAD~1"});
    git(repo, {"checkout", "-q", "-b", "side", "HEAD~2"});
    commit_file(repo, "lado", 1'700'000'100);
    git(repo, {"checkout", "-q", "main"});
    git(repo, {"merge", "-q", "--no-ff", "-m", "merge", "side"});

    auto page = git::log(repo);
    ASSERT_TRUE(page) << page.error();
    ASSERT_EQ(page->size(), 7u);
    auto const& merge = (*page)[0];
    EXPECT_EQ(merge.subject, "merge");
    EXPECT_EQ(merge.parents, (Args{head(repo, "HEAD^1"), head(repo, "HEAD^2")}));
    EXPECT_EQ(merge.refs, (Args{"HEAD -> refs/heads/main"}));
    EXPECT_EQ(merge.author, "Prueba");
    EXPECT_EQ(merge.email, "prueba@example.com");
    EXPECT_EQ(page->back().subject, "first");
    EXPECT_TRUE(page->back().parents.empty());
    for (auto const& commit : *page) {
        if (commit.subject == "c3") {
            EXPECT_EQ(commit.refs, (Args{"tag: refs/tags/v1"}));
        }
        if (commit.subject == "c2") {
            EXPECT_EQ(commit.time, 1'700'000'002);
        }
        if (commit.subject == "lado") {
            EXPECT_EQ(commit.refs, (Args{"refs/heads/side"}));
        }
    }

    struct Case {
        char const* name;
        std::uint32_t limit, skip;
        std::size_t count;
    };
    for (auto const& c : {Case{"limit 0 is 1", 0, 0, 1}, Case{"a page", 2, 1, 2}, Case{"limit over the clamp", 5000, 0, 7},
                          Case{"skip to the end", 200, 7, 0}}) {
        SCOPED_TRACE(c.name);
        auto listed = git::log(repo, {.limit = c.limit, .skip = c.skip});
        ASSERT_TRUE(listed) << listed.error();
        EXPECT_EQ(listed->size(), c.count);
    }

    git(repo, {"checkout", "-q", "--detach", "HEAD~1"});
    git(repo, {"branch", "-q", "solo", "HEAD"});
    git(repo, {"checkout", "-q", "--orphan", "huerfana"});
    git(repo, {"rm", "-rq", "--cached", "."});
    commit_file(repo, "aparte");
    auto all = git::log(repo, {.all = true});
    ASSERT_TRUE(all) << all.error();
    EXPECT_EQ(all->size(), 8u) << "every ref";
    auto own = git::log(repo);
    ASSERT_TRUE(own) << own.error();
    EXPECT_EQ(subjects(*own), (Args{"aparte"}));
    EXPECT_TRUE(log.take().empty()) << "quiet";
}

class Walks : public History {
protected:
    // A history with merges, side branches left open and tags, fed to fast-import in one stream: every 10th
    // commit of main forks a branch of three commits that main merges 30 commits later.
    std::string merged_history(std::string const& repo, int commits) {
        std::string stream;
        auto data = [&](std::string const& text) { stream += "data " + std::to_string(text.size()) + "\n" + text + "\n"; };
        std::map<int, int> tips;
        int side = commits + 1;
        for (int c = 1; c <= commits; ++c) {
            std::string const when = std::to_string(1'700'000'000 + c);
            if (c % 10 == 0) {
                for (int k = 0; k < 3; ++k, ++side) {
                    stream += "commit refs/heads/side" + std::to_string(c) + "\nmark :" + std::to_string(side) +
                              "\nauthor Lado <lado@example.com> " + when + " +0000\ncommitter Lado <lado@example.com> " + when + " +0000\n";
                    data("lado " + std::to_string(c) + "." + std::to_string(k));
                    stream += "from :" + std::to_string(k == 0 ? c - 1 : side - 1) + "\n";
                    stream += "M 100644 inline side" + std::to_string(c) + ".txt\n";
                    data(std::to_string(k) + "\n");
                }
                tips[c] = side - 1;
            }
            stream += "commit refs/heads/main\nmark :" + std::to_string(c) + "\nauthor Prueba <prueba@example.com> " + when +
                      " +0000\ncommitter Prueba <prueba@example.com> " + when + " +0000\n";
            data("cambio " + std::to_string(c));
            if (c > 1) stream += "from :" + std::to_string(c - 1) + "\n";
            if (auto tip = tips.find(c - 30); tip != tips.end() && c + 20 <= commits) {
                stream += "merge :" + std::to_string(tip->second) + "\n";
                tips.erase(tip);
            }
            stream += "M 100644 inline main.txt\n";
            data(std::to_string(c) + "\n");
            if (c % 100 == 0) stream += "reset refs/tags/v" + std::to_string(c / 100) + "\nfrom :" + std::to_string(c) + "\n\n";
        }
        auto ran = proc::run({.program = "git", .folder = repo, .args = {"fast-import", "--quiet"}, .stdin_bytes = stream});
        EXPECT_TRUE(ran) << ran.error();
        git(repo, {"checkout", "-q", "-f", "main"});
        return repo;
    }
    // The page as the history query of one page at a time lists it.
    std::string page_of_one_query(std::string const& repo, std::uint32_t limit, std::uint32_t skip, bool all) {
        Args args = {"log", "--topo-order", "--decorate=full", "--pretty=format:%H%x1f%P%x1f%an%x1f%ae%x1f%at%x1f%D%x1f%s%x1e",
                     "-n", std::to_string(limit), "--skip", std::to_string(skip)};
        if (all) args.emplace_back("--all");
        std::vector<git::CommitInfo> commits;
        auto out = git(repo, args);
        for (std::size_t start = 0; start < out.size();) {
            auto end = out.find('\x1e', start);
            if (auto commit = git::parse_commit_record(out.substr(start, end - start))) commits.push_back(*commit);
            if (end == std::string::npos) break;
            start = end + 1;
        }
        return json::dump(json::write(commits));
    }
    std::string page(std::string const& repo, std::uint32_t limit, std::uint32_t skip, bool all) {
        auto listed = git::log(repo, {.limit = limit, .skip = skip, .all = all});
        EXPECT_TRUE(listed) << listed.error();
        return listed ? json::dump(json::write(*listed)) : "";
    }
};

TEST_F(Walks, PagesOfOneWalkAreThePagesOfOneQueryEach) {
    auto repo = merged_history(repository("merges", true), 700);
    log.take();
    struct Case {
        char const* name;
        bool all;
        std::uint32_t limit, skip;
    };
    // In the order asked: forwards page by page, back, a jump ahead past the read-ahead, the end, the other kind.
    std::vector<Case> const cases = {
        {"first page of every ref", true, 300, 0},     {"second page", true, 300, 300},
        {"third page, short", true, 300, 600},         {"past the end", true, 300, 1200},
        {"back to the start", true, 300, 0},           {"a page across two", true, 250, 275},
        {"one commit deep in", true, 1, 801},          {"HEAD's history", false, 300, 0},
        {"HEAD's second page", false, 300, 300},       {"HEAD's last commits", false, 2000, 650},
        {"a big page of every ref", true, 2000, 100},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(page(repo, c.limit, c.skip, c.all), page_of_one_query(repo, c.limit, c.skip, c.all));
    }
    EXPECT_TRUE(log.take().empty()) << "quiet";
}

TEST_F(Walks, AChangeOfTheRefsOrOfHeadStartsTheWalkAnew) {
    auto repo = merged_history(repository("changing", true), 200);
    struct Case {
        char const* name;
        std::function<void(std::string const& kind)> change;
    };
    std::vector<Case> const cases = {
        {"a new commit", [&](auto const& kind) { commit_file(repo, "nuevo-" + kind, 1'800'000'000); }},
        {"a new tag", [&](auto const& kind) { git(repo, {"tag", "v-" + kind, "HEAD~5"}); }},
        {"a branch renamed", [&](auto const& kind) { git(repo, {"branch", "-m", kind == "all" ? "side10" : "side30", "renombrada-" + kind}); }},
        {"another branch checked out at the same commit", [&](auto const& kind) { git(repo, {"checkout", "-q", "-b", "otra-" + kind}); }},
        {"HEAD detached", [&](auto const&) { git(repo, {"checkout", "-q", "--detach", "HEAD~3"}); }},
        {"detached HEAD moved", [&](auto const&) { git(repo, {"checkout", "-q", "--detach", "HEAD~1"}); }},
        {"a branch deleted", [&](auto const& kind) { git(repo, {"branch", "-q", "-D", kind == "all" ? "side20" : "side40"}); }},
        {"the refs packed", [&](auto const&) { git(repo, {"pack-refs", "--all"}); }},
        {"a commit in a linked worktree", [&](auto const& kind) {
             auto other = repo + "-otro-" + kind;
             git(repo, {"worktree", "add", "-q", "-b", "otro-" + kind, other, "HEAD~2"});
             commit_file(other, "en-otro-" + kind, 1'800'000'100);
         }},
    };
    for (bool all : {true, false}) {
        std::string const kind = all ? "all" : "head";
        for (auto const& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + kind);
            // A walk held open past its first page, then the change.
            EXPECT_EQ(page(repo, 50, 0, all), page_of_one_query(repo, 50, 0, all));
            c.change(kind);
            EXPECT_EQ(page(repo, 50, 50, all), page_of_one_query(repo, 50, 50, all));
            EXPECT_EQ(page(repo, 50, 0, all), page_of_one_query(repo, 50, 0, all));
        }
        git(repo, {"checkout", "-q", "main"});
    }
    // The walk of a linked worktree follows that worktree's own HEAD.
    auto const other = repo + "-otro-all";
    for (bool all : {true, false}) {
        SCOPED_TRACE(all ? "linked worktree, all" : "linked worktree, head");
        EXPECT_EQ(page(other, 50, 0, all), page_of_one_query(other, 50, 0, all));
        commit_file(other, std::string("otra-vez-") + (all ? "all" : "head"), 1'800'000'200);
        EXPECT_EQ(page(other, 50, 0, all), page_of_one_query(other, 50, 0, all));
    }
}

TEST_F(Walks, PagesAskedAtOnceEachGetTheirOwn) {
    auto repo = merged_history(repository("together", true), 400);
    std::vector<std::string> expected, answers(8);
    for (std::uint32_t i = 0; i < answers.size(); ++i) expected.push_back(page_of_one_query(repo, 100, i * 60, i % 2 == 0));
    std::vector<std::thread> threads;
    for (std::uint32_t i = 0; i < answers.size(); ++i)
        threads.emplace_back([&, i] { answers[i] = page(repo, 100, i * 60, i % 2 == 0); });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(answers, expected);
}

TEST_F(History, AFileIsFollowedAcrossRenamesAsALiteralPath) {
    auto repo = repository("follow");
    write(stdfs::path(repo) / "viejo.txt", "una línea que se queda\notra\nmás\n");
    commit_all(repo, "crea");
    git(repo, {"mv", "viejo.txt", "nuevo.txt"});
    commit_all(repo, "renombra");
    for (auto const* name : {":foo", "[id].tsx", "i"}) {
        write(stdfs::path(repo) / name, std::string(name) + "\n");
        commit_all(repo, std::string("agrega ") + name);
    }
    struct Case {
        std::string file;
        Args subjects;
    };
    for (auto const& c : {Case{"nuevo.txt", {"renombra", "crea"}}, Case{":foo", {"agrega :foo"}},
                          Case{"[id].tsx", {"agrega [id].tsx"}}}) {
        SCOPED_TRACE(c.file);
        auto listed = git::log(repo, {.file = c.file});
        ASSERT_TRUE(listed) << listed.error();
        EXPECT_EQ(subjects(*listed), c.subjects);
    }
}

TEST_F(History, NoCommitsIsAnEmptyListInAnyLanguage) {
    auto fresh = repository("fresh", true);
    for (bool spanish : {false, true}) {
        SCOPED_TRACE(spanish ? "LANGUAGE=es LANG=C.UTF-8" : "no LANGUAGE");
        if (spanish) {
            setenv("LANGUAGE", "es", 1);
            setenv("LANG", "C.UTF-8", 1);
        }
        log.take();
        for (auto file : {std::optional<std::string>(), std::optional<std::string>("README.md")}) {
            auto listed = git::log(fresh, {.file = file});
            ASSERT_TRUE(listed) << listed.error();
            EXPECT_TRUE(listed->empty());
        }
        EXPECT_TRUE(log.take().empty()) << "an unborn HEAD is asked first, so no failed run is logged";
        auto outside = git::log(folder(spanish ? "plain-es" : "plain"));
        ASSERT_FALSE(outside);
        EXPECT_TRUE(outside.error().starts_with("fatal: ")) << outside.error();
        if (spanish) {
            EXPECT_EQ(outside.error().find("not a git repository"), std::string::npos) << "git's own language";
        }
    }
    unsetenv("LANGUAGE");
    unsetenv("LANG");
}

TEST_F(History, CommitRecordShapes) {
    struct Case {
        char const* name;
        std::string record; // "|" stands for 0x1F
        bool yields;
        std::size_t parents, refs;
        std::int64_t time;
        std::string subject;
    };
    std::vector<Case> const cases = {
        {"five fields", "h|p|a|e|1", false, 0, 0, 0, ""},
        {"only line feeds", "\n\n", false, 0, 0, 0, ""},
        {"six fields, no subject", "\nh||a|e| 12 |", true, 0, 0, 12, ""},
        {"empty decoration items", "h|p1  p2|a|e|x|HEAD, , tag: refs/tags/v1|s|extra", true, 2, 2, 0, "s"},
        {"signed time", "h|p|a|e|+5|HEAD -> refs/heads/main|s", true, 1, 1, 5, "s"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string record = c.record;
        std::replace(record.begin(), record.end(), '|', '\x1f');
        auto commit = git::parse_commit_record(record);
        ASSERT_EQ(commit.has_value(), c.yields);
        if (!commit) continue;
        EXPECT_EQ(commit->parents.size(), c.parents);
        EXPECT_EQ(commit->refs.size(), c.refs);
        EXPECT_EQ(commit->time, c.time);
        EXPECT_EQ(commit->subject, c.subject);
    }
}

TEST_F(History, NumstatPathsInGitsRenameNotations) {
    struct Case {
        std::string path, expected;
    };
    for (auto const& c : {Case{"src/{a.txt => b.txt}", "src/b.txt"}, Case{"{src => lib}/x.c", "lib/x.c"},
                          Case{"dir/{sub => }/f.txt", "dir/f.txt"}, Case{"old.txt => new.txt", "new.txt"},
                          Case{"plain.txt", "plain.txt"}, Case{"{braces}.txt", "{braces}.txt"},
                          Case{"a}b{c}.txt", "a}b{c}.txt"}, Case{"a}b/{c => d}/e", "a}b/d/e"}, Case{"", ""}}) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(git::numstat_new_path(c.path), c.expected);
    }
}

TEST_F(History, CommitDetailJoinsKindsAndCounts) {
    auto repo = repository("detail");
    auto path = stdfs::path(repo);
    write(path / "src/a.txt", "uno\ndos\ntres\ncuatro\n");
    write(path / "src/sub/deep.txt", "hondo\nmás hondo\nmucho más\n");
    write(path / "tipo", "un archivo\n");
    write(path / "borrar.txt", "adiós\n");
    write(path / "img.bin", std::string("\x89PNG\0\0\x01", 7));
    commit_all(repo, "base");
    git(repo, {"mv", "src/a.txt", "src/b.txt"});
    write(path / "src/b.txt", "uno\ndos\ntres\ncuatro\ncinco\n");
    git(repo, {"mv", "src/sub/deep.txt", "src/deep.txt"});
    stdfs::remove(path / "tipo");
    stdfs::create_symlink("src", path / "tipo");
    stdfs::remove(path / "borrar.txt");
    write(path / "img.bin", std::string("\x89PNG\0\0\x02", 7));
    write(path / "nuevo.txt", "n\n");
    git(repo, {"add", "-A"});
    git(repo, {"commit", "-q", "-m", "cambios", "-m", "\n\ncuerpo\n\ncon blancos\n\n"});
    auto hash = head(repo);
    log.take();

    auto detail = git::commit_detail(repo, hash);
    ASSERT_TRUE(detail) << detail.error();
    EXPECT_EQ(detail->commit.hash, hash);
    EXPECT_EQ(detail->body, "cuerpo\n\ncon blancos");
    EXPECT_EQ(detail->parent, head(repo, "HEAD~1"));
    struct Expected {
        std::string path;
        std::optional<std::string> orig;
        std::string status;
        std::int64_t additions, deletions;
    };
    std::map<std::string, Expected> const expected = {
        {"borrar.txt", {"borrar.txt", {}, "D", 0, 1}},
        {"img.bin", {"img.bin", {}, "M", 0, 0}},
        {"nuevo.txt", {"nuevo.txt", {}, "A", 1, 0}},
        {"src/b.txt", {"src/b.txt", "src/a.txt", "R", 1, 0}},
        {"src/deep.txt", {"src/deep.txt", "src/sub/deep.txt", "R", 0, 0}},
        {"tipo", {"tipo", {}, "T", 1, 1}},
    };
    ASSERT_EQ(detail->files.size(), expected.size());
    for (auto const& file : detail->files) {
        SCOPED_TRACE(file.path);
        ASSERT_TRUE(expected.contains(file.path));
        auto const& want = expected.at(file.path);
        EXPECT_EQ(file.orig, want.orig);
        EXPECT_EQ(file.status, want.status);
        EXPECT_EQ(file.additions, want.additions);
        EXPECT_EQ(file.deletions, want.deletions);
    }
    auto json_text = json::dump(json::write(*detail));
    EXPECT_NE(json_text.find(R"("path":"nuevo.txt","orig":null,"status":"A")"), std::string::npos) << json_text;
    EXPECT_TRUE(json_text.starts_with(R"({"commit":{"hash":")")) << json_text;
    EXPECT_TRUE(log.take().empty()) << "quiet";

    auto root = git::commit_detail(repo, head(repo, "HEAD~2"));
    ASSERT_TRUE(root) << root.error();
    EXPECT_EQ(root->parent, git::EMPTY_TREE_SHA1);
    EXPECT_EQ(root->body, "");
    ASSERT_EQ(root->files.size(), 1u);
    EXPECT_EQ(root->files[0].path, "README.md");
    EXPECT_EQ(root->files[0].status, "A");
}

TEST_F(History, AMergeIsComparedWithItsFirstParent) {
    auto repo = repository("merge");
    git(repo, {"checkout", "-q", "-b", "side"});
    commit_file(repo, "del-lado");
    git(repo, {"checkout", "-q", "main"});
    commit_file(repo, "de-main");
    git(repo, {"merge", "-q", "--no-ff", "-m", "une", "side"});
    auto detail = git::commit_detail(repo, "HEAD");
    ASSERT_TRUE(detail) << detail.error();
    EXPECT_EQ(detail->parent, head(repo, "HEAD^1"));
    ASSERT_EQ(detail->files.size(), 1u);
    EXPECT_EQ(detail->files[0].path, "del-lado");
}

TEST_F(History, ARevisionThatLooksLikeAnOptionIsRefusedBeforeGitRuns) {
    auto repo = repository("option");
    auto victim = test_root() / "victim.txt";
    write(victim, "intacto\n");
    std::string const hash = "--output=" + victim.string();
    auto detail = git::commit_detail(repo, hash);
    ASSERT_FALSE(detail);
    EXPECT_EQ(detail.error(), "revisión inválida: " + hash);
    auto shown = git::show_file(repo, hash, "README.md");
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error(), "revisión inválida: " + hash);
    auto bytes = git::show_file_base64(repo, "-p", "README.md");
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error(), "revisión inválida: -p");
    EXPECT_TRUE(log.take().empty()) << "no git run";
    EXPECT_EQ(read(victim), "intacto\n");

    auto unknown = git::commit_detail(repo, "0123456789abcdef");
    ASSERT_FALSE(unknown);
    EXPECT_NE(unknown.error().find("0123456789abcdef"), std::string::npos) << unknown.error();
}

TEST_F(History, Sha256Repositories) {
    auto repo = folder("sha256");
    git(repo, {"init", "-q", "--object-format=sha256"});
    write(stdfs::path(repo) / "a.txt", "uno\ndos\ntres\n");
    write(stdfs::path(repo) / "b.txt", "b\n");
    commit_all(repo, "raíz");
    auto root = git::commit_detail(repo, head(repo));
    ASSERT_TRUE(root) << root.error();
    EXPECT_EQ(root->commit.hash.size(), 64u);
    EXPECT_EQ(root->parent, git::EMPTY_TREE_SHA256);
    ASSERT_EQ(root->files.size(), 2u);
    for (auto const& file : root->files) EXPECT_EQ(file.status, "A");
    EXPECT_EQ(root->files[0].additions, 3);

    auto blamed = git::blame(repo, "a.txt", std::nullopt);
    ASSERT_TRUE(blamed) << blamed.error();
    ASSERT_EQ(blamed->size(), 3u);
    for (auto const& line : *blamed) EXPECT_EQ(line.hash, root->commit.hash);
}

TEST_F(History, FileContentsAtARevisionOrInTheIndex) {
    auto repo = repository("show");
    auto path = stdfs::path(repo);
    std::string const odd = std::string("\xEF\xBB\xBFprimera\r\nmal \xFF byte\r\n");
    write(path / "raro.txt", odd);
    write(path / "vacío.txt", "");
    write(path / "carpeta" / "dentro.txt", "x\n");
    write(path / " espacios ", "z\n");
    write(path / "dos\nlíneas", "w\n");
    commit_all(repo, "contenidos");
    write(path / "raro.txt", "en el índice\n");
    git(repo, {"add", "raro.txt"});
    write(path / "nuevo.txt", "sin agregar\n");
    // Larger than the pipe, with characters cut across the pieces it comes in and one bad byte in the middle.
    std::string big;
    while (big.size() < 3 * 1024 * 1024) big += "ñandú ☃ 𝄞 línea\n";
    auto const middle = big.find('\n', big.size() / 2) + 1;
    std::string big_text = big;
    big.insert(middle, "\xFF");
    big_text.insert(middle, "\xEF\xBF\xBD");
    write(path / "grande.txt", big);
    git(repo, {"add", "grande.txt"});

    struct Case {
        char const* name;
        std::string rev, file;
        std::optional<std::string> text; // nullopt: git's error
        std::string error = {};          // its start
    };
    std::vector<Case> const cases = {
        {"BOM, CR and a bad byte", "HEAD", "raro.txt", "\xEF\xBB\xBFprimera\r\nmal \xEF\xBF\xBD byte\r\n"},
        {"the index", "", "raro.txt", "en el índice\n"},
        {"an empty file", "HEAD", "vacío.txt", ""},
        {"a large file, exact", "", "grande.txt", big_text},
        {"spaces around the name", "HEAD", " espacios ", "z\n"},
        {"a line break in the name", "HEAD", "dos\nlíneas", "w\n"},
        {"a folder, listed as git show lists it", "HEAD", "carpeta", std::nullopt},
        {"not in the index", "", "nuevo.txt", std::nullopt, "fatal: path 'nuevo.txt' exists on disk, but not in the index"},
        {"not in the revision", "HEAD", "nuevo.txt", std::nullopt, "fatal: path 'nuevo.txt' exists on disk, but not in 'HEAD'"},
        {"no such revision", "nada", "raro.txt", std::nullopt, "fatal: invalid object name 'nada'"},
    };
    log.take();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto shown = git::show_file(repo, c.rev, c.file);
        if (c.text) {
            ASSERT_TRUE(shown) << shown.error();
            EXPECT_TRUE(*shown == *c.text) << shown->size() << " bytes";
            EXPECT_TRUE(log.take().empty()) << "quiet";
        } else if (c.error.empty()) {
            // A tree comes as git show prints it, whichever way it is read.
            ASSERT_TRUE(shown) << shown.error();
            EXPECT_EQ(*shown, "tree HEAD:carpeta\n\ndentro.txt\n");
        } else {
            ASSERT_FALSE(shown);
            EXPECT_TRUE(shown.error().starts_with(c.error)) << shown.error();
            auto logged = log.take();
            ASSERT_EQ(logged.size(), 1u) << "one failed run in the log";
            EXPECT_TRUE(logged[0].output.starts_with(c.error)) << logged[0].output;
        }
    }
    // A folder that is no repository: git's own words, logged once.
    auto outside = folder("fuera");
    auto nowhere = git::show_file(outside, "HEAD", "a.txt");
    ASSERT_FALSE(nowhere);
    EXPECT_TRUE(nowhere.error().starts_with("fatal: not a git repository")) << nowhere.error();
    EXPECT_EQ(log.take().size(), 1u);
    auto bytes = git::show_file_base64(repo, "HEAD", "raro.txt");
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(*bytes, "77u/cHJpbWVyYQ0KbWFsIP8gYnl0ZQ0K") << "the exact bytes";
    auto empty = git::show_file_base64(repo, "HEAD", "vacío.txt");
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(*empty, "");
    auto missing = git::show_file_base64(repo, "", "nuevo.txt");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("fatal: ")) << missing.error();
}

TEST_F(History, PreviewsUpTo20MiB) {
    auto repo = repository("big");
    std::string blob(git::MAX_PREVIEW_BYTES, 'a');
    write(stdfs::path(repo) / "justo.bin", blob);
    blob += 'b';
    write(stdfs::path(repo) / "grande.bin", blob);
    commit_all(repo, "grandes");
    auto fits = git::show_file_base64(repo, "HEAD", "justo.bin");
    ASSERT_TRUE(fits) << fits.error();
    EXPECT_EQ(fits->size(), 4 * ((git::MAX_PREVIEW_BYTES + 2) / 3));
    auto over = git::show_file_base64(repo, "HEAD", "grande.bin");
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "imagen demasiado grande para previsualizar");
}

TEST_F(History, AHugeBlobIsReadOnlyPastThePreviewLimit) {
    auto repo = repository("huge");
    constexpr std::size_t HUGE_BLOB = 64 * 1024 * 1024;
    write(stdfs::path(repo) / "enorme.bin", std::string(HUGE_BLOB, 'z'));
    commit_all(repo, "enorme");
    log.take();
    auto refused = git::show_file_base64(repo, "HEAD", "enorme.bin");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "imagen demasiado grande para previsualizar");
    EXPECT_TRUE(log.take().empty()) << "a refused preview is no failed run";

    // The same command line through the runner's read loop: it stops one read past the limit.
    auto read = proc::capture({.program = "git", .args = {"-c", "core.quotepath=false", "-c", "color.ui=false", "show",
                                                          "--end-of-options", "HEAD:enorme.bin"}, .cwd = repo},
                              std::nullopt, 120s, proc::OnWriteError::keep_reading, git::MAX_PREVIEW_BYTES);
    ASSERT_TRUE(read) << read.error();
    EXPECT_TRUE(read->over_limit);
    EXPECT_GT(read->out.size(), git::MAX_PREVIEW_BYTES);
    EXPECT_LE(read->out.size(), git::MAX_PREVIEW_BYTES + 64 * 1024) << "bytes read of " << HUGE_BLOB;
    EXPECT_EQ(read->exit.signal, SIGKILL) << "git was stopped, not left to write the rest";
}

TEST_F(History, BlameOfTheFileOrOfTheEditorsText) {
    auto repo = repository("blame");
    write(stdfs::path(repo) / "-raro.txt", "uno\ndos\ntres\n");
    commit_all(repo, "tres líneas", 1'700'000'123);
    auto hash = head(repo);

    auto blamed = git::blame(repo, "-raro.txt", std::nullopt);
    ASSERT_TRUE(blamed) << blamed.error();
    ASSERT_EQ(blamed->size(), 3u);
    for (std::uint32_t i = 0; i < 3; ++i) {
        auto const& line = (*blamed)[i];
        EXPECT_EQ(line.line, i + 1);
        EXPECT_EQ(line.hash, hash);
        EXPECT_EQ(line.author, "Prueba");
        EXPECT_EQ(line.email, "prueba@example.com");
        EXPECT_EQ(line.time, 1'700'000'123);
        EXPECT_EQ(line.subject, "tres líneas");
    }
    EXPECT_TRUE(log.take().empty()) << "quiet without contents";

    auto edited = git::blame(repo, "-raro.txt", std::string("uno\nnueva\ndos\ntres\n"));
    ASSERT_TRUE(edited) << edited.error();
    ASSERT_EQ(edited->size(), 4u);
    EXPECT_EQ((*edited)[1].hash, std::string(40, '0'));
    EXPECT_EQ((*edited)[1].author, "Not Committed Yet");
    EXPECT_EQ((*edited)[2].hash, hash);
    EXPECT_EQ((*edited)[2].line, 3u);
    EXPECT_EQ(logged_runs(), (std::vector<Args>{{"blame", "--line-porcelain", "--contents", "-", "--", "-raro.txt"}}));

    auto empty = repository("empty-file");
    write(stdfs::path(empty) / "vacío", "");
    commit_all(empty, "vacío");
    auto none = git::blame(empty, "vacío", std::nullopt);
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->empty());

    auto unknown = git::blame(repo, "no-existe.txt", std::nullopt);
    ASSERT_FALSE(unknown);
    EXPECT_NE(unknown.error().find("no-existe.txt"), std::string::npos) << unknown.error();
}

TEST_F(History, BlameOutputShapes) {
    std::string const id(40, 'a');
    std::string const porcelain = id + " 1\n"                                  // no third piece: answered + 1
                                  "author Ana\nauthor-mail <<ana@x>>\nauthor-time nada\nsummary \n\tuno\n" +
                                  id + " 2 7 1\nauthor-mail sin@corchetes\n\tdos\n" +
                                  id + " 3 x\n" + "\tcierra\n" +
                                  std::string(39, 'b') + " 1 1\n\tno es cabecera\n" +
                                  id + " 4 4\nauthor abierto\n"; // never closed
    auto lines = git::parse_blame(porcelain);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].line, 1u);
    EXPECT_EQ(lines[0].email, "ana@x");
    EXPECT_EQ(lines[0].time, 0);
    EXPECT_EQ(lines[0].subject, "");
    EXPECT_EQ(lines[1].line, 7u);
    EXPECT_EQ(lines[1].email, "sin@corchetes");
    EXPECT_EQ(lines[2].line, 3u) << "an unreadable third piece counts the answered lines";
}

} // namespace
