#include "repo_fixture.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace git_test {
namespace {

using namespace std::chrono_literals;

std::filesystem::path g_root;

using Env = std::vector<std::pair<std::string, std::string>>;

// Authored and committed at `when` (Unix seconds, UTC).
Env dated(std::int64_t when) {
    std::string date = "@" + std::to_string(when) + " +0000";
    return {{"GIT_AUTHOR_DATE", date}, {"GIT_COMMITTER_DATE", date}};
}

class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "pm-git-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        g_root = pattern;
        // Folders that a test runs as an unprivileged user must be reachable for it.
        std::filesystem::permissions(g_root, std::filesystem::perms(0755));
        auto home = g_root / "home";
        std::vector<std::pair<char const*, std::filesystem::path>> folders = {
            {"HOME", home},
            {"XDG_DATA_HOME", home / ".local/share"},
            {"XDG_CONFIG_HOME", home / ".config"},
            {"XDG_CACHE_HOME", home / ".cache"},
            {"XDG_STATE_HOME", home / ".local/state"},
            {"XDG_RUNTIME_DIR", home / "run"},
        };
        for (auto const& [name, path] : folders) {
            std::filesystem::create_directories(path);
            setenv(name, path.c_str(), 1);
        }
        std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
        auto config = g_root / "gitconfig";
        std::ofstream(config) << "[user]\n\tname = Prueba\n\temail = prueba@example.com\n"
                                 "[init]\n\tdefaultBranch = main\n[commit]\n\tgpgsign = false\n";
        setenv("GIT_CONFIG_GLOBAL", config.c_str(), 1);
        setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
        // No repository above the test folders is ever found.
        setenv("GIT_CEILING_DIRECTORIES", g_root.c_str(), 1);
        unsetenv("LANGUAGE");
        for (auto const* name : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_LITERAL_PATHSPECS"}) unsetenv(name);
    }

    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(g_root, ignored);
    }
};

[[maybe_unused]] auto* const g_environment = ::testing::AddGlobalTestEnvironment(new Environment);

} // namespace

std::filesystem::path const& program_root() { return g_root; }

void Repo::SetUp() {
    static int next = 0;
    auto const* info = ::testing::UnitTest::GetInstance()->current_test_info();
    m_root = g_root / (std::string(info->name()) + "-" + std::to_string(next++));
    std::filesystem::create_directories(m_root);
    std::filesystem::permissions(m_root, std::filesystem::perms(0755));
}

void Repo::TearDown() {
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
}

std::string Repo::folder(std::string const& name) {
    auto path = m_root / name;
    std::filesystem::create_directories(path);
    return path.string();
}

std::string Repo::repository(std::string const& name, bool empty) {
    auto path = folder(name);
    git(path, {"init", "-q"});
    if (!empty) {
        write(std::filesystem::path(path) / "README.md", "# prueba\n");
        git(path, {"add", "README.md"});
        git(path, {"commit", "-q", "-m", "first"}, dated(FIRST_COMMIT_TIME));
    }
    log.take(); // the test's own set-up runs are not under test
    return path;
}

std::string Repo::cloned(std::string const& name) {
    auto origin = folder(name + "-origin.git");
    git(origin, {"init", "-q", "--bare"});
    auto seed = repository(name + "-seed");
    git(seed, {"remote", "add", "origin", origin});
    git(seed, {"push", "-q", "-u", "origin", "main"});
    auto clone = m_root / name;
    git(m_root.string(), {"clone", "-q", origin, clone.string()});
    log.take();
    return clone.string();
}

void Repo::commit_file(std::string const& repo, std::string const& name, std::optional<std::int64_t> when) {
    write(std::filesystem::path(repo) / name, name + "\n");
    git(repo, {"add", name});
    git(repo, {"commit", "-q", "-m", name}, when ? dated(*when) : Env{});
}

bool Repo::git_succeeds(std::string const& where, std::vector<std::string> args) {
    auto ran = proc::capture({.program = "git", .args = std::move(args), .cwd = where}, std::nullopt, 120s);
    return ran && ran->exit.success();
}

std::string Repo::git(std::string const& where, std::vector<std::string> args,
                      std::vector<std::pair<std::string, std::string>> env) {
    std::string line = "git";
    for (auto const& arg : args) line += " " + arg;
    auto ran = proc::capture({.program = "git", .args = std::move(args), .cwd = where, .env = std::move(env)},
                             std::nullopt, 120s);
    if (!ran) {
        ADD_FAILURE() << line << ": " << ran.error();
        return {};
    }
    if (!ran->exit.success()) ADD_FAILURE() << line << " in " << where << ": " << ran->err;
    return ran->out;
}

void Repo::write(std::filesystem::path const& path, std::string const& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::string Repo::read(std::filesystem::path const& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::vector<std::string>> Repo::logged_runs() {
    std::vector<std::vector<std::string>> runs;
    for (auto const& entry : log.take()) {
        auto args = entry.args;
        while (args.size() >= 2 && args[0] == "-c") args.erase(args.begin(), args.begin() + 2);
        runs.push_back(std::move(args));
    }
    return runs;
}

} // namespace git_test
