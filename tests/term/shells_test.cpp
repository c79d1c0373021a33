#include "proc/test_home.h"
#include "term/term.h"

#include <sys/stat.h>

#include <optional>

namespace {

namespace stdfs = std::filesystem;

class Shells : public proc_test::TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        if (char const* path = std::getenv("PATH")) m_path = path;
        if (char const* shell = std::getenv("SHELL")) m_shell = shell;
    }
    void TearDown() override {
        restore("PATH", m_path);
        restore("SHELL", m_shell);
        TempHome::TearDown();
    }
    static void restore(char const* name, std::optional<std::string> const& value) {
        if (value) setenv(name, value->c_str(), 1);
        else unsetenv(name);
    }
    // An executable script (or a plain file when `executable` is false) at root()/folder/name.
    std::string program(std::string const& folder, std::string const& name, bool executable = true) {
        auto path = root() / folder / name;
        proc_test::write_file(path, "#!/bin/sh\n");
        chmod(path.c_str(), executable ? 0755 : 0644);
        return path.string();
    }
    std::string folder(std::string const& name) { return (root() / name).string(); }

private:
    std::optional<std::string> m_path;
    std::optional<std::string> m_shell;
};

std::vector<std::string> ids(std::vector<term::ShellInfo> const& shells) {
    std::vector<std::string> out;
    for (auto const& shell : shells) out.push_back(shell.id);
    return out;
}

TEST_F(Shells, FindOnPathTakesTheFirstExecutableRegularFileOfAnAbsoluteFolder) {
    stdfs::create_directories(root() / "a" / "pwsh");      // a folder of that name doesn't count
    program("b", "pwsh", false);                             // nor a file that can't be run
    program("rel", "pwsh");                                  // nor a relative entry
    auto expected = program("c", "pwsh");
    program("d", "pwsh");
    stdfs::create_directories(root() / "f");
    stdfs::create_symlink(expected, root() / "f" / "fish");  // links are followed
    setenv("PATH", (folder("a") + ":" + folder("b") + ":rel::" + folder("c") + "/:" + folder("d") + ":" + folder("f")).c_str(), 1);
    EXPECT_EQ(term::find_on_path("pwsh"), folder("c") + "/pwsh");
    EXPECT_EQ(term::find_on_path("fish"), folder("f") + "/fish");
    EXPECT_EQ(term::find_on_path("zsh"), std::nullopt);
    unsetenv("PATH");
    EXPECT_EQ(term::find_on_path("sh"), std::nullopt); // no /bin:/usr/bin fallback
}

TEST_F(Shells, ListOrderLoginShellFirstThenTheFixedOrder) {
    for (auto const* name : {"bash", "zsh", "fish", "pwsh", "sh"}) program("bin", name);
    program("other", "tcsh");
    setenv("PATH", folder("bin").c_str(), 1);
    struct Case {
        std::string name;
        std::optional<std::string> login;
        std::vector<std::string> ids;
    };
    std::vector<Case> cases{
        {"login zsh first", folder("bin") + "/zsh", {"zsh", "bash", "fish", "pwsh", "sh"}},
        {"login pwsh first", folder("bin") + "/pwsh", {"pwsh", "bash", "zsh", "fish", "sh"}},
        {"unknown login shell", folder("other") + "/tcsh", {"bash", "zsh", "fish", "pwsh", "sh"}},
        {"missing login shell", folder("other") + "/fish", {"bash", "zsh", "fish", "pwsh", "sh"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        setenv("SHELL", c.login->c_str(), 1);
        auto shells = term::list_shells();
        EXPECT_EQ(ids(shells), c.ids);
        EXPECT_EQ(shells.front().path.substr(0, folder("bin").size()), folder("bin"));
    }
    setenv("SHELL", (folder("bin") + "/zsh").c_str(), 1);
    auto shells = term::list_shells();
    ASSERT_EQ(shells.size(), 5u);
    EXPECT_EQ(shells[0].name, "Zsh");
    EXPECT_EQ(shells[1].name, "Bash");
    EXPECT_EQ(shells[2].name, "Fish");
    EXPECT_EQ(shells[3].name, "PowerShell 7");
    EXPECT_EQ(shells[4].name, "POSIX shell");
    EXPECT_EQ(shells[4].path, folder("bin") + "/sh");
}

TEST_F(Shells, WithoutPathOnlyTheFallbackAndALoginShellFoundByItsPath) {
    unsetenv("PATH");
    setenv("SHELL", program("bin", "fish").c_str(), 1);
    auto shells = term::list_shells();
    ASSERT_EQ(ids(shells), (std::vector<std::string>{"fish", "sh"}));
    EXPECT_EQ(shells[0].path, folder("bin") + "/fish");
    EXPECT_EQ(shells[1].path, "/bin/sh");
    setenv("SHELL", "fish", 1); // not a path: nothing to find it by
    EXPECT_EQ(ids(term::list_shells()), (std::vector<std::string>{"sh"}));
}

TEST_F(Shells, ShellCommandChoosesByExactIdElseTheFirst) {
    for (auto const* name : {"bash", "pwsh", "sh"}) program("bin", name);
    setenv("PATH", folder("bin").c_str(), 1);
    setenv("SHELL", (folder("bin") + "/pwsh").c_str(), 1);
    std::vector<std::string> const pwsh_args{"-NoLogo", "-NoExit", "-Command",
                                             "[Console]::InputEncoding=[Console]::OutputEncoding=[System.Text.Encoding]::UTF8"};
    struct Case {
        std::string name;
        std::optional<std::string> id;
        std::string program;
        std::vector<std::string> args;
    };
    std::vector<Case> cases{
        {"no id", std::nullopt, "pwsh", pwsh_args},
        {"empty id", "", "pwsh", pwsh_args},
        {"capitals", "BASH", "pwsh", pwsh_args},
        {"missing shell", "fish", "pwsh", pwsh_args},
        {"bash", "bash", "bash", {"-i"}},
        {"sh", "sh", "sh", {"-i"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto command = term::shell_command(c.id);
        ASSERT_TRUE(command) << command.error();
        EXPECT_EQ(command->program, folder("bin") + "/" + c.program);
        EXPECT_EQ(command->args, c.args);
    }
}

} // namespace
