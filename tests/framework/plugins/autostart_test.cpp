// The autostart entry: where it goes, what it holds, and that GIO's own launcher reads its Exec line
// back into exactly the arguments given.
#include "framework/plugins/autostart.h"
#include "framework/plugins/plugins.h"
#include "proc/test_home.h"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

class Autostart : public proc_test::TempHome {
protected:
    framework::Builder builder() {
        framework::Config config;
        config.product_name = "pellmorane";
        config.identifier = "com.pellmorane.autostart-test";
        config.title = "PellMorane";
        framework::Builder made(config);
        framework::plugins::register_autostart(made, {"--hidden"});
        return made;
    }
};

std::string read_file(fs::path const& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string self_path() { return fs::read_symlink("/proc/self/exe").string(); }

TEST_F(Autostart, EnableWritesTheEntryAndDisableRemovesIt) {
    auto made = builder();
    auto app = made.handle();
    auto entry = root() / "XDG_CONFIG_HOME" / "autostart" / "com.pellmorane.autostart-test.desktop";
    EXPECT_EQ(framework::autostart::entry_path("com.pellmorane.autostart-test"), entry.string());

    ASSERT_EQ(framework::autostart::is_enabled(app), false);
    ASSERT_TRUE(framework::autostart::enable(app));
    EXPECT_EQ(framework::autostart::is_enabled(app), true);
    EXPECT_EQ(read_file(entry), framework::autostart::desktop_entry("PellMorane", self_path(), {"--hidden"}));
    struct stat info{};
    ASSERT_EQ(::stat(entry.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Written again over itself (the atomic replace), nothing is left beside it.
    ASSERT_TRUE(framework::autostart::enable(app));
    EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()), 1);

    ASSERT_TRUE(framework::autostart::disable(app));
    EXPECT_EQ(framework::autostart::is_enabled(app), false);
    EXPECT_TRUE(framework::autostart::disable(app)) << "disabling twice is fine";
}

TEST_F(Autostart, WithoutXdgConfigHomeTheEntryGoesBelowHome) {
    unsetenv("XDG_CONFIG_HOME");
    auto made = builder();
    ASSERT_TRUE(framework::autostart::enable(made.handle()));
    EXPECT_TRUE(fs::exists(root() / "HOME" / ".config" / "autostart" / "com.pellmorane.autostart-test.desktop"));
}

TEST_F(Autostart, EntryForAPlainProgramReadsAsExpected) {
    EXPECT_EQ(framework::autostart::desktop_entry("PellMorane", "/opt/pellmorane/pellmorane", {"--hidden"}),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Version=1.0\n"
              "Name=PellMorane\n"
              "Exec=/opt/pellmorane/pellmorane --hidden\n"
              "StartupNotify=false\n"
              "Terminal=false\n"
              "X-GNOME-Autostart-enabled=true\n");
}

TEST_F(Autostart, EnableWithoutThePluginFails) {
    framework::Config config;
    config.identifier = "com.pellmorane.autostart-test";
    framework::Builder bare(config);
    EXPECT_FALSE(framework::autostart::enable(bare.handle()));
}

// The quoting is checked by GIO's launcher itself: it parses Exec, runs the program, and the program
// writes down the argv it got.
TEST_F(Autostart, ExecQuotingSurvivesTheDesktopLauncher) {
    struct Case {
        std::string_view name;
        std::string arg;
    };
    std::vector<Case> const cases = {
        {"plain", "--hidden"},
        {"space", "two words"},
        {"double quote", "say \"hi\""},
        {"single quote", "it's"},
        {"backslash", "back\\slash"},
        {"double backslash", "\\\\server"},
        {"dollar", "$HOME"},
        {"backtick", "`id`"},
        {"field code", "%u"},
        {"percent", "100%"},
        {"empty", ""},
        {"tab", "a\tb"},
        {"newline", "a\nb"},
        {"shell characters", "a;b|c&d<e>f"},
        {"glob characters", "*?[x]"},
        {"hash and tilde", "#x ~y"},
        {"parentheses", "(x)"},
        {"non-ASCII", "ñandú"},
    };
    // The program's own path needs quoting too.
    auto folder = root() / "odd $dir" / "it's here";
    fs::create_directories(folder);
    auto program = folder / "record args.sh";
    auto output = root() / "argv.bin";
    std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" << output.string() << ".tmp'\n"
                           << "mv '" << output.string() << ".tmp' '" << output.string() << "'\n";
    fs::permissions(program, fs::perms::owner_all);

    std::vector<std::string> args;
    for (auto const& c : cases) args.push_back(c.arg);
    auto entry = root() / "entry.desktop";
    std::ofstream(entry) << framework::autostart::desktop_entry("Name\nwith newline", program.string(), args);

    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
    ASSERT_NE(info, nullptr) << read_file(entry);
    EXPECT_STREQ(g_app_info_get_name(G_APP_INFO(info)), "Name\nwith newline");
    GError* error = nullptr;
    ASSERT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error)) << (error ? error->message : "");
    g_object_unref(info);

    for (int i = 0; i < 300 && !fs::exists(output); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto raw = read_file(output);
    std::vector<std::string> got;
    for (std::size_t start = 0, end; (end = raw.find('\0', start)) != std::string::npos; start = end + 1)
        got.push_back(raw.substr(start, end - start));
    ASSERT_EQ(got.size(), cases.size()) << read_file(entry);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(got[i], cases[i].arg);
    }
}

} // namespace
