// The git commands through the headless program's dev bridge, with a listener for "proc://log".
#include "devbridge_client.h"
#include "proc/proc.h"

#include "repo_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <regex>

namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using git_test::Repo;

class GitBridge : public Repo {
protected:
    void SetUp() override {
        Repo::SetUp();
        auto started = proc::Supervised::start({.program = PM_PELLMORANE, .args = {"--headless"}},
                                               [this](proc::OutputEvent const& event) {
                                                   std::lock_guard lock(m_mutex);
                                                   if (event.kind == proc::OutputEvent::Kind::stdout_line &&
                                                       event.line.starts_with("dev-bridge "))
                                                       m_url = event.line.substr(11);
                                                   if (event.kind == proc::OutputEvent::Kind::terminated) m_ended = true;
                                                   m_changed.notify_all();
                                               });
        ASSERT_TRUE(started) << started.error();
        m_program = std::move(*started);
        std::string url;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait_for(lock, 60s, [&] { return !m_url.empty() || m_ended; });
            url = m_url;
        }
        ASSERT_FALSE(url.empty()) << "the program printed no dev-bridge line";
        auto client = devclient::Client::connect(url);
        ASSERT_TRUE(client) << client.error();
        m_client = std::move(*client);
        auto listening = m_client->listen("proc://log");
        ASSERT_TRUE(listening && listening->ok) << (listening ? listening->value : listening.error());
    }

    void TearDown() override {
        m_client.reset();
        m_program.reset();
        Repo::TearDown();
    }

    devclient::Reply call(std::string const& command, nlohmann::json const& args) {
        auto reply = m_client->call(command, args.dump());
        EXPECT_TRUE(reply) << reply.error();
        return reply ? *reply : devclient::Reply{false, reply.error()};
    }

    std::vector<nlohmann::ordered_json> events() {
        std::vector<nlohmann::ordered_json> payloads;
        for (auto const& event : m_client->take_events()) {
            EXPECT_EQ(event.event, "proc://log");
            payloads.push_back(nlohmann::ordered_json::parse(event.payload));
        }
        return payloads;
    }

    pid_t program_pid() const { return m_program->pid(); }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_url;
    bool m_ended = false;
    std::unique_ptr<proc::Supervised> m_program;
    std::unique_ptr<devclient::Client> m_client;
};

bool has(nlohmann::ordered_json const& args, std::string const& word) {
    for (auto const& arg : args)
        if (arg == word) return true;
    return false;
}

TEST_F(GitBridge, StagesCommitsAndReportsOnlyTheLoggedRuns) {
    auto repo = repository("bridge");
    write(stdfs::path(repo) / ":foo", "dos puntos\n");
    write(stdfs::path(repo) / "a b.txt", "con espacio\n");
    write(stdfs::path(repo) / "foo", "parecido\n");

    auto status = call("git_status", {{"worktree", repo}});
    ASSERT_TRUE(status.ok) << status.value;
    EXPECT_EQ(nlohmann::json::parse(status.value)["entries"].size(), 3u);

    auto staged = call("git_stage", {{"worktree", repo}, {"files", {":foo", "a b.txt"}}});
    ASSERT_TRUE(staged.ok) << staged.value;
    EXPECT_EQ(staged.value, "null");
    auto committed = call("git_commit", {{"worktree", repo}, {"message", "desde el puente"}});
    ASSERT_TRUE(committed.ok) << committed.value;
    EXPECT_EQ(committed.value, "\"" + std::string(git(repo, {"rev-parse", "HEAD"})).substr(0, 40) + "\"");
    EXPECT_EQ(git(repo, {"log", "-1", "--format=%s"}), "desde el puente\n");
    EXPECT_EQ(git(repo, {"show", "--name-only", "--format=", "HEAD"}), ":foo\na b.txt\n");

    auto logged = events();
    ASSERT_EQ(logged.size(), 2u) << "the quiet status, check and hash runs leave no entry";
    std::vector<std::string> keys;
    for (auto const& item : logged[0].items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"tool", "args", "cwd", "ok", "ms", "output"}));
    EXPECT_EQ(logged[0]["tool"], "git");
    EXPECT_TRUE(has(logged[0]["args"], "add"));
    EXPECT_FALSE(has(logged[0]["args"], ":foo")) << "paths travel on standard input";
    EXPECT_TRUE(has(logged[1]["args"], "commit"));
    EXPECT_TRUE(has(logged[1]["args"], "desde el puente"));
    for (auto const& entry : logged) {
        EXPECT_EQ(entry["cwd"], repo);
        EXPECT_EQ(entry["ok"], true);
        EXPECT_TRUE(entry["ms"].is_number_unsigned());
    }
}

TEST_F(GitBridge, CreatesABranchPushesItAndSummarisesWhatItAdds) {
    auto repo = cloned("clone");
    auto created = call("git_checkout", {{"worktree", repo}, {"branch", "tema"}, {"create", true}, {"from", nullptr}});
    ASSERT_TRUE(created.ok) << created.value;
    EXPECT_EQ(created.value, "null");
    // After the clone's commit, so the listing's newest-first order does not fall back on names.
    commit_file(repo, "tema.txt", git_test::FIRST_COMMIT_TIME + 60);
    auto pushed = call("git_push", {{"worktree", repo}});
    ASSERT_TRUE(pushed.ok) << pushed.value;
    EXPECT_EQ(git(repo, {"rev-parse", "--abbrev-ref", "@{u}"}), "origin/tema\n");

    auto range = call("git_range_context", {{"worktree", repo}, {"base", "origin/main"}});
    ASSERT_TRUE(range.ok) << range.value;
    auto context = nlohmann::ordered_json::parse(range.value);
    EXPECT_EQ(context["log"], "- tema.txt\n");
    EXPECT_EQ(context["truncated"], false);
    auto branch = call("git_default_branch", {{"worktree", repo}});
    EXPECT_EQ(branch.value, "\"origin/main\"");
    auto branches = nlohmann::json::parse(call("git_branches", {{"worktree", repo}}).value);
    ASSERT_FALSE(branches.empty());
    EXPECT_EQ(branches[0]["name"], "tema");
    EXPECT_EQ(branches[0]["upstream"], "origin/tema");
    EXPECT_EQ(branches[0]["current"], true);
    auto subrepos = call("git_subrepos", {{"worktree", test_root().string()}});
    EXPECT_EQ(nlohmann::json::parse(subrepos.value), nlohmann::json::array({repo, test_root().string() + "/clone-seed"}));

    auto logged = events();
    ASSERT_EQ(logged.size(), 2u) << "the checkout and the push; the queries are quiet";
    EXPECT_TRUE(has(logged[0]["args"], "checkout"));
    EXPECT_TRUE(has(logged[1]["args"], "push"));
    EXPECT_TRUE(has(logged[1]["args"], "-u"));
}

TEST_F(GitBridge, HistoryOfAFreshRepositoryAnImagePreviewAndFileTexts) {
    auto fresh = repository("fresh", true);
    auto empty = call("git_log", {{"worktree", fresh}});
    ASSERT_TRUE(empty.ok) << empty.value;
    EXPECT_EQ(empty.value, "[]");
    for (auto const& [limit, text] : {std::pair{nlohmann::json(-1), std::string("integer `-1`")},
                                      std::pair{nlohmann::json(2.5), std::string("floating point `2.5`")}}) {
        auto refused = call("git_log", {{"worktree", fresh}, {"limit", limit}});
        EXPECT_FALSE(refused.ok);
        EXPECT_TRUE(refused.value.starts_with("invalid args `limit` for command `git_log`: invalid type: " + text) ||
                    refused.value.starts_with("invalid args `limit` for command `git_log`: invalid value: " + text))
            << refused.value;
    }

    auto repo = repository("image");
    std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    for (int i = 0; i < 3000; ++i) png += static_cast<char>((i * 131) % 256);
    write(stdfs::path(repo) / "logo.png", png);
    git(repo, {"add", "logo.png"});
    git(repo, {"commit", "-q", "-m", "logo"});
    auto preview = call("git_show_file_base64", {{"worktree", repo}, {"rev", "HEAD"}, {"file", "logo.png"}});
    ASSERT_TRUE(preview.ok) << preview.value;
    auto decoded = proc::capture({.program = "base64", .args = {"-d"}}, nlohmann::json::parse(preview.value).get<std::string>(), 30s);
    ASSERT_TRUE(decoded && decoded->exit.success());
    EXPECT_EQ(decoded->out, git(repo, {"cat-file", "blob", "HEAD:logo.png"}));
    EXPECT_EQ(decoded->out, png);
    auto history = nlohmann::json::parse(call("git_log", {{"worktree", repo}, {"limit", 1}}).value);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["subject"], "logo");
    // The fresh repository's empty history is an answer, not a failed run; the successful runs are quiet.
    EXPECT_TRUE(events().empty());

    // A file's text at a revision, whatever it holds, reads back as it was written (a bad byte as U+FFFD).
    auto texts = repository("texts");
    std::string const odd = "comillas \" barra \\ tab \t\r\nlínea \xE2\x80\xA8 sep \x01 mal \xFF fin\n";
    std::string large;
    while (large.size() < 3 * 1024 * 1024) large += "ñandú \"☃\" línea\n";
    write(stdfs::path(texts) / "raro.txt", odd);
    write(stdfs::path(texts) / "grande.txt", large);
    git(texts, {"add", "raro.txt", "grande.txt"});
    git(texts, {"commit", "-q", "-m", "textos"});
    struct Shown {
        char const* file;
        std::string text;
    };
    for (auto const& c : {Shown{"raro.txt", "comillas \" barra \\ tab \t\r\nlínea \xE2\x80\xA8 sep \x01 mal \xEF\xBF\xBD fin\n"},
                          Shown{"grande.txt", large}}) {
        SCOPED_TRACE(c.file);
        auto shown = call("git_show_file", {{"worktree", texts}, {"rev", "HEAD"}, {"file", c.file}});
        ASSERT_TRUE(shown.ok) << shown.value.substr(0, 200);
        EXPECT_TRUE(nlohmann::json::parse(shown.value).get<std::string>() == c.text);
    }
    auto missing = call("git_show_file", {{"worktree", texts}, {"rev", "HEAD"}, {"file", "nada.txt"}});
    EXPECT_FALSE(missing.ok);
    EXPECT_TRUE(missing.value.starts_with("fatal: path 'nada.txt' does not exist in 'HEAD'")) << missing.value;
}

// The program's environment, which git inherits, in Spanish.
class SpanishGitBridge : public GitBridge {
protected:
    void SetUp() override {
        setenv("LANGUAGE", "es", 1);
        setenv("LANG", "C.UTF-8", 1);
        GitBridge::SetUp();
    }
};

TEST_F(SpanishGitBridge, AFreshRepositoryHasAnEmptyHistory) {
    auto fresh = repository("fresh", true);
    auto empty = call("git_log", {{"worktree", fresh}});
    ASSERT_TRUE(empty.ok) << empty.value;
    EXPECT_EQ(empty.value, "[]");
    auto outside = call("git_log", {{"worktree", folder("plain")}});
    EXPECT_FALSE(outside.ok);
    EXPECT_EQ(outside.value.find("not a git repository"), std::string::npos) << "git speaks Spanish here: " << outside.value;
}

TEST_F(GitBridge, RefusesBadArgumentsBeforeAnythingRuns) {
    auto repo = repository("arguments");
    struct Case {
        char const* name;
        std::string command;
        nlohmann::json args;
        std::string error;
    };
    std::vector<Case> const cases = {
        {"missing worktree", "git_status", nlohmann::json::object(),
         "invalid args `worktree` for command `git_status`: command git_status missing required key worktree"},
        {"staged given as a string", "git_diff_file", {{"worktree", repo}, {"file", "README.md"}, {"staged", "sí"}},
         "invalid args `staged` for command `git_diff_file`: invalid type: string \"sí\", expected a boolean"},
        {"files given as a string", "git_stage", {{"worktree", repo}, {"files", "README.md"}},
         "invalid args `files` for command `git_stage`: invalid type: string \"README.md\", expected a sequence"},
        {"missing folder", "git_status", {{"worktree", repo + "/no existe"}}, "la carpeta no existe: " + repo + "/no existe"},
        {"outside the repository", "git_discard", {{"worktree", repo}, {"tracked", nlohmann::json::array()}, {"untracked", {"../outside.txt"}}},
         "ruta fuera del repositorio: ../outside.txt"},
        {"git's own folder", "git_discard", {{"worktree", repo}, {"tracked", nlohmann::json::array()}, {"untracked", {".git/config"}}},
         "ruta interna de git: .git/config"},
    };
    write(stdfs::path(repo).parent_path() / "outside.txt", "vecino\n");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = call(c.command, c.args);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.value, c.error);
    }
    EXPECT_TRUE(events().empty()) << "no child started";
    EXPECT_EQ(read(stdfs::path(repo).parent_path() / "outside.txt"), "vecino\n");
    auto optional = call("git_diff_file", {{"worktree", repo}, {"file", "README.md"}, {"staged", nullptr}});
    EXPECT_TRUE(optional.ok) << optional.value;
}

TEST_F(GitBridge, ARefusedHugePatchLeavesTheProgramRunningWithSigpipeIgnored) {
    auto repo = repository("patch");
    std::string garbage(8 * 1024 * 1024, 'x');
    for (std::size_t i = 99; i < garbage.size(); i += 100) garbage[i] = '\n';
    auto reply = call("git_apply_patch", {{"worktree", repo}, {"patch", "--- a/x\n+++ b/x\n@@ -1 +1 @@\n" + garbage},
                                          {"cached", false}, {"reverse", false}});
    EXPECT_FALSE(reply.ok);
    EXPECT_TRUE(reply.value.starts_with("error: ")) << reply.value.substr(0, 200);
    auto again = call("git_root", {{"path", repo}});
    EXPECT_TRUE(again.ok) << again.value;

    std::ifstream status("/proc/" + std::to_string(program_pid()) + "/status");
    std::uint64_t ignored = 0;
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("SigIgn:")) ignored = std::stoull(line.substr(7), nullptr, 16);
    EXPECT_NE(ignored & (1ull << (SIGPIPE - 1)), 0u) << "the program ignores SIGPIPE";
}

} // namespace
