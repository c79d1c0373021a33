// The whole program in headless mode with the real opencode beside it, driven through the dev bridge.
#include "core/program.h"
#include "opencode/opencode.h"
#include "proc/test_home.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;
using core_test::Program;

class ProgramTest : public proc_test::TempHome {};

struct ProcessInfo {
    pid_t pid;
    pid_t parent;
    pid_t group;
    char state;
};

// Every process that is not a zombie, from /proc.
std::vector<ProcessInfo> processes() {
    std::vector<ProcessInfo> found;
    for (auto const& entry : stdfs::directory_iterator("/proc")) {
        auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        ProcessInfo info{std::stoi(name), 0, 0, '?'};
        rest >> info.state >> info.parent >> info.group;
        if (info.state != 'Z' && info.state != 'X') found.push_back(info);
    }
    return found;
}

std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> pids;
    for (auto const& p : processes())
        if (p.parent == parent) pids.push_back(p.pid);
    return pids;
}

bool group_alive(pid_t group) {
    for (auto const& p : processes())
        if (p.group == group) return true;
    return false;
}

template <class Check>
bool eventually(Check check, std::chrono::seconds limit = 30s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (check()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return check();
}

// The local addresses listening on `port`, from /proc/net/tcp and tcp6 (what ss -ltn shows).
std::vector<std::string> listening_addresses(int port) {
    std::vector<std::string> addresses;
    for (auto const* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            auto colon = local.find(':');
            if (state != "0A" || std::stoi(local.substr(colon + 1), nullptr, 16) != port) continue;
            addresses.push_back(local.substr(0, colon));
        }
    }
    return addresses;
}

opencode::ServerInfo server_info(std::string const& text) {
    auto value = json::read_text<opencode::ServerInfo>(text);
    EXPECT_TRUE(value) << value.error();
    return value ? *value : opencode::ServerInfo{};
}

int port_of(opencode::ServerInfo const& info) { return std::stoi(info.url.substr(info.url.rfind(':') + 1)); }

// A request to a freshly started opencode may hang: 1 s each, retried until the deadline.
Result<nlohmann::json> when_ready(opencode::ServerInfo const& info) {
    opencode::Timeouts one_second{.get = 1s, .post = 1s, .put = 1s, .remove = 1s};
    Result<nlohmann::json> last = fail("never tried");
    eventually([&] { return (last = opencode::get(opencode::client(info, ""), "/session", one_second)).has_value(); }, 90s);
    return last;
}

std::string slurp(stdfs::path const& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Result<proc::Captured> run_tool(std::string program, std::vector<std::string> args) {
    return proc::capture({.program = std::move(program), .args = std::move(args)}, std::nullopt, 30s);
}

TEST_F(ProgramTest, ServerConfigStartsOpencodeOnLoopbackOnlyWithItsCredentials) {
    Program program({"--headless"});
    auto reply = program.call("server_config");
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_TRUE(std::regex_match(reply.value, std::regex(R"(\{"url":"http://127\.0\.0\.1:[0-9]+","username":"opencode",)"
                                                         R"("password":"[0-9a-f]{32}","worktree":""\})")))
        << reply.value;
    auto info = server_info(reply.value);
    auto sessions = when_ready(info);
    ASSERT_TRUE(sessions) << sessions.error();

    auto curl = run_tool("curl", {"-s", "-u", "opencode:" + info.password, info.url + "/session"});
    ASSERT_TRUE(curl);
    EXPECT_TRUE(nlohmann::json::parse(curl->out, nullptr, false).is_array()) << curl->out;
    auto wrong = run_tool("curl", {"-s", "-o", "/dev/null", "-w", "%{http_code}", "-u", "opencode:wrong", info.url + "/session"});
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->out, "401");
    // 0100007F is 127.0.0.1 as /proc writes it.
    EXPECT_EQ(listening_addresses(port_of(info)), std::vector<std::string>{"0100007F"});

    auto again = program.call("server_config");
    EXPECT_EQ(again.value, reply.value);
}

TEST_F(ProgramTest, OpencodeKilledFromOutsideIsStartedAnewOnTheNextCall) {
    Program program({"--headless"}, {{"PELLMORANE_LOG", "warn"}});
    auto first = server_info(program.call("server_config").value);
    std::vector<pid_t> children;
    ASSERT_TRUE(eventually([&] { return !(children = children_of(program.pid())).empty(); }));
    ASSERT_EQ(children.size(), 1u);
    ASSERT_EQ(::kill(children[0], SIGKILL), 0);

    opencode::ServerInfo next;
    ASSERT_TRUE(eventually([&] {
        next = server_info(program.call("server_config").value);
        return next.password != first.password;
    }));
    EXPECT_NE(next.url, first.url);
    EXPECT_TRUE(when_ready(next)) << "the new opencode answers";
    EXPECT_NE(program.errors().find("[tamblor] [warning] [opencode] terminado: TerminatedPayload { code: None, signal: Some(9) }"),
              std::string::npos)
        << program.errors();
}

TEST_F(ProgramTest, AppQuitEndsWithZeroAndTakesOpencodesGroupAlong) {
    Program program({"--headless"});
    auto info = server_info(program.call("server_config").value);
    ASSERT_TRUE(when_ready(info));
    auto children = children_of(program.pid());
    ASSERT_EQ(children.size(), 1u);
    pid_t group = children[0]; // opencode leads its own group
    EXPECT_TRUE(group_alive(group));

    program.call("app_quit");
    auto exit = program.wait_exit();
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->code, 0);
    EXPECT_TRUE(eventually([&] { return !group_alive(group); }, 10s));
    // Silent by default: no log sink without PELLMORANE_LOG.
    EXPECT_EQ(program.errors().find("[opencode]"), std::string::npos) << program.errors();
}

TEST_F(ProgramTest, ACrashOfTheProgramTakesOpencodeAlong) {
    Program program({"--headless"});
    auto info = server_info(program.call("server_config").value);
    ASSERT_TRUE(when_ready(info));
    auto children = children_of(program.pid());
    ASSERT_EQ(children.size(), 1u);
    pid_t group = children[0];
    ::kill(program.pid(), SIGKILL); // no exit handler runs
    ASSERT_TRUE(program.wait_exit());
    EXPECT_TRUE(eventually([&] { return !group_alive(group); }, 10s)) << "opencode outlived the program";
}

TEST_F(ProgramTest, WorktreeChoicesBecomeTheRecentProjects) {
    auto a = root() / "projects" / "Alpha dos";
    auto b = root() / "projects" / "beta";
    stdfs::create_directories(a);
    stdfs::create_directories(b);
    std::ofstream(root() / "a-file") << "x";
    Program program({"--headless"});
    for (auto const& folder : {a, b}) {
        auto reply = program.call("set_server_worktree", nlohmann::json{{"path", folder.string()}}.dump());
        ASSERT_TRUE(reply.ok) << reply.value;
        EXPECT_EQ(server_info(reply.value).worktree, folder.string());
    }
    auto rejected = program.call("set_server_worktree", nlohmann::json{{"path", (root() / "a-file").string()}}.dump());
    EXPECT_FALSE(rejected.ok);
    EXPECT_EQ(rejected.value, "la carpeta no existe: " + (root() / "a-file").string());
    EXPECT_EQ(server_info(program.call("server_config").value).worktree, b.string());

    auto recent = program.call("recent_projects");
    ASSERT_TRUE(recent.ok) << recent.value;
    EXPECT_EQ(recent.value, nlohmann::json({b.string(), a.string()}).dump());
    auto folder = root() / "XDG_DATA_HOME" / "com.pellmorane.desktop";
    EXPECT_EQ(slurp(folder / "recent_projects.json"), "[\n  \"" + b.string() + "\",\n  \"" + a.string() + "\"\n]");
    EXPECT_EQ(slurp(folder / "last_project.txt"), b.string());
    EXPECT_EQ(stdfs::status(folder).permissions() & stdfs::perms::all, stdfs::perms::owner_all);
}

TEST_F(ProgramTest, AutostartEntryIsWrittenReadBackAndValid) {
    Program program({"--headless"});
    auto entry = root() / "XDG_CONFIG_HOME" / "autostart" / "com.pellmorane.desktop.desktop";
    EXPECT_EQ(program.call("autostart_get").value, "false");
    EXPECT_EQ(program.call("autostart_set", R"({"enabled":true})").value, "true");
    EXPECT_EQ(program.call("autostart_get").value, "true");
    auto validated = run_tool("desktop-file-validate", {entry.string()});
    ASSERT_TRUE(validated);
    EXPECT_TRUE(validated->exit.success()) << validated->out << validated->err;
    EXPECT_NE(slurp(entry).find("Exec=" + std::string(PM_PROGRAM) + " --hidden\n"), std::string::npos) << slurp(entry);
    EXPECT_EQ(program.call("autostart_set", R"({"enabled":false})").value, "false");
    EXPECT_FALSE(stdfs::exists(entry));
}

TEST_F(ProgramTest, TheCommandTableRejectsWhatItDoesNotKnow) {
    Program program({"--headless"});
    struct Case {
        std::string name, command, args;
        bool ok;
        std::string value;
    };
    std::vector<Case> cases = {
        {"capital letter", "Recent_projects", "{}", false, "Command Recent_projects not found"},
        {"trailing blank", "recent_projects ", "{}", false, "Command recent_projects  not found"},
        {"a name the table does not have", "desktop_stop", "{}", false, "Command desktop_stop not found"},
        {"missing key", "autostart_set", "{}", false, "command autostart_set missing required key enabled"},
        {"wrong type", "autostart_set", R"({"enabled":"yes"})", false,
         "invalid args `enabled` for command `autostart_set`: invalid type: string \"yes\", expected a boolean"},
        {"unknown keys ignored", "autostart_get", R"({"enabled":7,"other":[]})", true, "false"},
        {"recent projects empty", "recent_projects", R"({"x":1})", true, "[]"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = program.call(c.command, c.args);
        EXPECT_EQ(reply.ok, c.ok);
        EXPECT_EQ(reply.value, c.value);
    }
}

TEST_F(ProgramTest, AFileWhoseNameIsNotUtf8IsListedReadWrittenAndRenamedByItsTextForm) {
    auto project = root() / "project";
    stdfs::create_directories(project);
    std::string const bytes = (project / "bad\xFF\xFE.txt").string();
    std::ofstream(bytes) << "viejo";
    Program program({"--headless"});
    auto call = [&](std::string const& command, nlohmann::json const& args) { return program.call(command, args.dump()); };

    auto listed = call("fs_read_dir", {{"dir", project.string()}});
    ASSERT_TRUE(listed.ok) << listed.value;
    auto entries = nlohmann::json::parse(listed.value);
    ASSERT_EQ(entries.size(), 1u);
    std::string const text = entries[0]["path"];
    EXPECT_EQ(text, project.string() + "/bad\0ff\0fe.txt"s);
    EXPECT_EQ(entries[0]["name"], "bad\0ff\0fe.txt"s);
    auto files = call("fs_list_files", {{"root", project.string()}});
    EXPECT_EQ(files.value, R"(["bad\u0000ff\u0000fe.txt"])");

    auto read = call("fs_read_file", {{"file", text}});
    ASSERT_TRUE(read.ok) << read.value;
    EXPECT_EQ(nlohmann::json::parse(read.value)["content"], "viejo");
    auto written = call("fs_write_file", {{"file", text}, {"content", "nuevo"}, {"bom", false}});
    ASSERT_TRUE(written.ok) << written.value;
    EXPECT_EQ(slurp(bytes), "nuevo");
    auto renamed = call("fs_rename", {{"from", text}, {"to", text + "2"}});
    ASSERT_TRUE(renamed.ok) << renamed.value;
    EXPECT_EQ(slurp(bytes + "2"), "nuevo");
    EXPECT_FALSE(stdfs::exists(bytes));

    // A text no name has: refused, never cut at its NUL (which would name "bad" instead).
    std::ofstream(project / "bad") << "otro";
    for (auto const& broken : {project.string() + "/bad\0zz"s, project.string() + "/bad\0"s,
                               project.string() + "/bad\0c3\0a9"s}) {
        SCOPED_TRACE(broken);
        auto refused = call("fs_write_file", {{"file", broken}, {"content", "x"}, {"bom", false}});
        EXPECT_FALSE(refused.ok);
        EXPECT_TRUE(refused.value.starts_with("ruta inválida: ")) << refused.value;
    }
    EXPECT_EQ(slurp(project / "bad"), "otro");
}

TEST_F(ProgramTest, AContextThatCannotBeBuiltEndsTheStartWith101) {
    // The context checks that the page the window opens is embedded.
    auto started = run_tool(PM_PROGRAM, {"--headless", "--page", "/missing.html"});
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(started->exit.code, 101);
    EXPECT_EQ(started->err, "pellmorane: the generated context failed during creation: the embedded interface has no /missing.html\n");
    EXPECT_EQ(started->out, "");
}

} // namespace
