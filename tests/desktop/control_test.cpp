// Desktop control's settings, patch, safety rules, activity log, status and opencode registration,
// with fakes for the bridge and the PC's state (the real ones have their own tests).

#include "desktop/control/describe.h"
#include "desktop/desktop.h"
#include "desktop/win/win.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

namespace {

namespace stdfs = std::filesystem;

std::string slurp(stdfs::path const& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(stdfs::path const& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

struct Recorder {
    std::mutex mutex;
    std::vector<std::pair<std::string, nlohmann::ordered_json>> events;
    std::vector<std::string> configured;
    int released = 0;
    // Which lock the patch held while it called out: the settings lock must be free for these calls to
    // take it themselves.
    std::vector<std::string> calls;
};

class ControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/pm-desktop-XXXXXX";
        m_root = ::mkdtemp(pattern);
        stdfs::create_directories(m_root / "app");
    }
    void TearDown() override {
        m_states.clear();
        stdfs::remove_all(m_root);
    }

    stdfs::path app_folder() const { return m_root / "app"; }
    stdfs::path config_path() const { return app_folder() / "desktop.json"; }

    desktop::Environment environment() {
        desktop::Environment env;
        auto folder = app_folder();
        env.app_file = [folder](std::string_view name) -> std::optional<std::string> { return (folder / name).string(); };
        auto recorder = m_recorder;
        env.emit = [recorder](std::string_view event, nlohmann::ordered_json const& payload) {
            std::lock_guard lock(recorder->mutex);
            recorder->events.emplace_back(std::string(event), payload);
        };
        env.release_control = [recorder] {
            std::lock_guard lock(recorder->mutex);
            ++recorder->released;
        };
        env.configure_bridge = [recorder](std::string const& token) {
            std::lock_guard lock(recorder->mutex);
            recorder->configured.push_back(token);
        };
        env.bridge_state = [] { return desktop::browser::BridgeState{}; };
        env.machine_status = [] { return machine::MachineStatus{}; };
        return env;
    }

    std::shared_ptr<desktop::DesktopState> start(desktop::Environment env) {
        auto state = desktop::init(std::move(env));
        m_states.push_back(state);
        return state;
    }
    std::shared_ptr<desktop::DesktopState> start() { return start(environment()); }

    std::vector<stdfs::path> broken_files() const {
        std::vector<stdfs::path> found;
        for (auto const& entry : stdfs::directory_iterator(app_folder()))
            if (entry.path().filename().string().starts_with("desktop.json.broken-")) found.push_back(entry.path());
        return found;
    }

    stdfs::path m_root;
    std::shared_ptr<Recorder> m_recorder = std::make_shared<Recorder>();
    std::vector<std::shared_ptr<desktop::DesktopState>> m_states;
};

TEST_F(ControlTest, NoFileGivesDefaultsAndWritesNothing) {
    auto state = start();
    auto settings = desktop::settings(*state);
    EXPECT_EQ(settings, desktop::DesktopConfig{});
    EXPECT_FALSE(settings.enabled);
    EXPECT_TRUE(settings.browser);
    EXPECT_EQ(settings.blocked.size(), 36u);
    EXPECT_FALSE(stdfs::exists(config_path()));
    EXPECT_TRUE(std::regex_match(state->token, std::regex("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}"
                                                          "[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}")));
    EXPECT_NE(state->port, 0);
    ASSERT_EQ(m_recorder->configured.size(), 1u);
    EXPECT_EQ(m_recorder->configured[0], "");
}

TEST_F(ControlTest, ReadingTable) {
    desktop::DesktopConfig enabled_only;
    enabled_only.enabled = true;
    desktop::DesktopConfig empty_list;
    empty_list.blocked = {};
    desktop::DesktopConfig upper;
    upper.blocked = {"CMD.EXE"};
    struct Case {
        char const* name;
        char const* text;
        std::optional<desktop::DesktopConfig> expected; // none: defaults and the file kept aside
    };
    Case const cases[] = {
        {"only enabled", R"({"enabled": true})", enabled_only},
        {"empty blocked list stays empty", R"({"blocked": []})", empty_list},
        {"unknown keys ignored", R"({"enabled": true, "other": 5})", enabled_only},
        {"blocked as written", R"({"blocked": ["CMD.EXE"]})", upper},
        {"duplicate key", R"({"enabled": true, "enabled": true})", std::nullopt},
        {"wrong type", R"({"enabled": true, "paused": "yes"})", std::nullopt},
        {"null", R"({"enabled": true, "browser": null})", std::nullopt},
        {"not JSON", "enabled = true", std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto const& file : broken_files()) stdfs::remove(file);
        write_file(config_path(), c.text);
        auto state = start();
        EXPECT_EQ(desktop::settings(*state), c.expected.value_or(desktop::DesktopConfig{}));
        if (c.expected) {
            EXPECT_TRUE(broken_files().empty());
            EXPECT_EQ(slurp(config_path()), c.text);
        } else {
            EXPECT_FALSE(stdfs::exists(config_path()));
            auto kept = broken_files();
            ASSERT_EQ(kept.size(), 1u);
            EXPECT_EQ(slurp(kept[0]), c.text);
        }
    }
}

TEST_F(ControlTest, BlockedInFileAreCheckedLowerCase) {
    write_file(config_path(), R"({"blocked": ["  Gedit "]})");
    auto state = start();
    desktop::win::WindowInfo window;
    window.title = "Sin título";
    window.process = "gedit";
    window.pid = 1;
    auto refusal = desktop::check_blocked(window);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(*refusal, "«Sin título» (gedit) está en la lista de apps bloqueadas para el agente");
    EXPECT_EQ(desktop::status(*state).blocked, std::vector<std::string>{"  Gedit "});
}

TEST_F(ControlTest, PatchesAndTheirOrder) {
    auto state = start();
    struct Case {
        char const* name;
        desktop::DesktopPatch patch;
        bool enabled, paused;
    };
    // Each case starts from the one before it.
    std::vector<Case> cases;
    cases.push_back({"on and paused at once", {.enabled = true, .paused = true}, true, true});
    cases.push_back({"on again un-pauses", {.enabled = true}, true, false});
    cases.push_back({"paused", {.paused = true}, true, true});
    cases.push_back({"off keeps the pause", {.enabled = false}, false, true});
    cases.push_back({"empty patch", {}, false, true});
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto events_before = m_recorder->events.size();
        auto released_before = m_recorder->released;
        auto answered = desktop::apply_patch(*state, c.patch);
        EXPECT_EQ(answered.enabled, c.enabled);
        EXPECT_EQ(answered.paused, c.paused);
        auto saved = desktop::parse_config(slurp(config_path()));
        ASSERT_TRUE(saved) << saved.error();
        EXPECT_EQ(*saved, desktop::settings(*state));
        ASSERT_EQ(m_recorder->events.size(), events_before + 1);
        EXPECT_EQ(m_recorder->events.back().first, "desktop://changed");
        EXPECT_TRUE(m_recorder->events.back().second.is_null());
        // Off or paused releases the phone's control of the screen.
        EXPECT_EQ(m_recorder->released, released_before + (!c.enabled || c.paused ? 1 : 0));
    }
}

TEST_F(ControlTest, PatchNormalisesTokenAndBlockedList) {
    auto state = start();
    desktop::DesktopPatch patch;
    patch.browserToken = "  secreto \n";
    patch.blocked = std::vector<std::string>{"  CMD.EXE ", "", "cmd.exe", "Notepad.exe", "cmd.exe"};
    patch.browser = false;
    auto answered = desktop::apply_patch(*state, patch);
    auto settings = desktop::settings(*state);
    EXPECT_EQ(settings.browserToken, "secreto");
    EXPECT_EQ(m_recorder->configured.back(), "secreto");
    EXPECT_EQ(settings.blocked, (std::vector<std::string>{"cmd.exe", "notepad.exe", "cmd.exe"}));
    EXPECT_TRUE(answered.browserConfigured);
    EXPECT_FALSE(answered.browser);
    EXPECT_TRUE(answered.browserActive);
    // The token is kept in the file (owner-only) but never in the status or the event.
    auto text = slurp(config_path());
    EXPECT_NE(text.find("\"browserToken\": \"secreto\""), std::string::npos);
    EXPECT_EQ(desktop::status_json(answered).dump().find("secreto"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat(config_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(text, desktop::config_text(settings));
    EXPECT_EQ(text.substr(0, 50), "{\n  \"enabled\": false,\n  \"paused\": false,\n  \"browse");

    desktop::win::WindowInfo window;
    window.title = "Sin título: Bloc";
    window.process = "NOTEPAD.EXE";
    window.pid = 1;
    EXPECT_TRUE(desktop::check_blocked(window));
}

TEST_F(ControlTest, PatchCallsOutWithoutTheSettingsLock) {
    auto env = environment();
    std::weak_ptr<desktop::DesktopState> weak;
    std::atomic<int> free_locks{0};
    auto probe = [&weak, &free_locks] {
        if (auto state = weak.lock()) {
            if (state->settings_mutex.try_lock()) {
                state->settings_mutex.unlock();
                ++free_locks;
            }
        }
    };
    env.emit = [probe](std::string_view, nlohmann::ordered_json const&) { probe(); };
    env.release_control = probe;
    std::atomic<int> held_during_configure{0};
    env.configure_bridge = [&weak, &held_during_configure](std::string const&) {
        if (auto state = weak.lock()) {
            if (!state->settings_mutex.try_lock())
                ++held_during_configure;
            else
                state->settings_mutex.unlock();
        }
    };
    auto state = start(std::move(env));
    weak = state;
    desktop::apply_patch(*state, {.enabled = false, .browserToken = "x"});
    // The event and the stream release run after the settings are unlocked; the bridge under them.
    EXPECT_EQ(free_locks.load(), 2);
    EXPECT_EQ(held_during_configure.load(), 1);
}

TEST_F(ControlTest, ConcurrentPatchesAndReadsDoNotDeadlock) {
    auto state = start();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                desktop::DesktopPatch patch;
                patch.paused = (i + t) % 2 == 0;
                patch.blocked = std::vector<std::string>{"a", "B"};
                desktop::apply_patch(*state, patch);
                (void)desktop::control_refusal(*state);
                desktop::log_activity(*state, {.channel = "desktop", .tool = "click", .ok = true});
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(desktop::status(*state).activity.size(), 80u);
}

TEST_F(ControlTest, RefusalTexts) {
    auto state = start();
    struct Case {
        bool enabled, paused;
        std::optional<std::string> refusal;
    };
    std::string const off = "El control de la PC está apagado. Pedile al usuario que lo active (en PellMorane: comando "
                            "«Control de la PC»; en el celular: tarjeta «Tu PC») y no intentes otra forma de manejar la "
                            "interfaz.";
    std::string const paused =
        "El usuario pausó el control de la PC. Esperá a que lo reanude y no intentes otra forma de manejar la interfaz.";
    Case const cases[] = {{false, false, off}, {false, true, off}, {true, true, paused}, {true, false, std::nullopt}};
    for (auto const& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.enabled << c.paused);
        {
            std::lock_guard lock(state->settings_mutex);
            state->settings.enabled = c.enabled;
            state->settings.paused = c.paused;
        }
        EXPECT_EQ(desktop::control_refusal(*state), c.refusal);
    }
}

TEST_F(ControlTest, CheckBlockedRules) {
    start();
    std::string const own = "es PellMorane: el agente no puede manejar su propia ventana";
    auto self_name = stdfs::read_symlink("/proc/self/exe").filename().string();
    struct Case {
        char const* name;
        std::string process;
        std::uint32_t pid;
        std::optional<std::string> refusal;
    };
    Case const cases[] = {
        {"own pid, other name", "otro", static_cast<std::uint32_t>(::getpid()), own},
        {"own executable name, other pid", self_name, 1, own},
        {"blocked in upper case", "BASH", 1, "«T» (BASH) está en la lista de apps bloqueadas para el agente"},
        {"a name that only holds a blocked one", "bash2", 1, std::nullopt},
        {"a name inside a longer one", "xbash", 1, std::nullopt},
        {"empty name", "", 1, std::nullopt},
        {"allowed", "mousepad", 1, std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        desktop::win::WindowInfo window;
        window.title = "T";
        window.process = c.process;
        window.pid = c.pid;
        EXPECT_EQ(desktop::check_blocked(window), c.refusal);
    }
}

TEST_F(ControlTest, ActivityLogKeepsEightyNewestFirst) {
    auto state = start();
    for (int i = 0; i < 81; ++i) desktop::log_activity(*state, {.channel = "desktop", .tool = "click", .summary = "clic " + std::to_string(i), .ok = i % 2 == 0});
    desktop::log_activity(*state, {.channel = "browser", .tool = "navigate", .ok = false});
    auto status = desktop::status(*state);
    ASSERT_EQ(status.activity.size(), 80u);
    EXPECT_EQ(status.activity[0].summary, "navigate");
    EXPECT_EQ(status.activity[0].channel, "browser");
    EXPECT_EQ(status.activity[1].summary, "clic 80");
    EXPECT_EQ(status.activity[79].summary, "clic 2");
    auto const& [event, payload] = m_recorder->events.back();
    EXPECT_EQ(event, "desktop://activity");
    EXPECT_EQ(payload.dump().substr(0, 6), "{\"at\":");
    EXPECT_EQ(payload["summary"], "navigate");
    EXPECT_EQ(payload["tool"], "navigate");
    EXPECT_EQ(payload["ok"], false);
}

TEST_F(ControlTest, StatusRecordsKeepTheirOrder) {
    auto env = environment();
    env.bridge_state = [] { return desktop::browser::BridgeState{"error", std::nullopt, 0}; };
    env.machine_status = [] {
        machine::MachineStatus status;
        status.hasBattery = true;
        status.battery = 57;
        return status;
    };
    auto state = start(std::move(env));
    auto status = desktop::status(*state);
    EXPECT_TRUE(status.available);
    auto ordered = desktop::status_json(status);
    std::vector<std::string> keys;
    for (auto const& [key, value] : ordered.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"enabled", "paused", "browser", "browserActive", "browserConfigured",
                                              "bridge", "blocked", "activity", "machine", "available"}));
    EXPECT_EQ(ordered["bridge"].dump(), R"({"state":"error","error":null,"tools":0})");
    EXPECT_EQ(ordered["machine"].dump(), R"({"locked":false,"interactive":false,"onBattery":false,"battery":57,)"
                                         R"("hasBattery":true,"keepAwake":false,"lidSleeps":false})");
    auto phone = desktop::status_value(status);
    EXPECT_EQ(phone.begin().key(), "activity");
    EXPECT_EQ(phone["machine"].begin().key(), "battery");
    EXPECT_EQ(desktop::browser_status_text(*state), "con error: ");
}

TEST(BrowserStatusText, FourLines) {
    using desktop::browser::BridgeState;
    EXPECT_EQ(desktop::browser_status_text(BridgeState{"starting", std::nullopt, 0}), "arrancando");
    EXPECT_EQ(desktop::browser_status_text(BridgeState{"ready", std::nullopt, 21}), "listo (21 herramientas browser_*)");
    EXPECT_EQ(desktop::browser_status_text(BridgeState{"error", "se cayó", 0}), "con error: se cayó");
    EXPECT_EQ(desktop::browser_status_text(BridgeState{"off", std::nullopt, 0}), "sin iniciar (arranca solo al usarlo)");
}

TEST(PhonePatch, TakesOnlyBooleanSwitches) {
    auto patch = desktop::phone_patch(nlohmann::json::parse(R"({"enabled":"yes","paused":true,"blocked":["x"],"browser":false})"));
    EXPECT_FALSE(patch.enabled);
    EXPECT_EQ(patch.paused, true);
    EXPECT_FALSE(patch.blocked);
    EXPECT_FALSE(patch.browser);
    EXPECT_FALSE(desktop::phone_patch(nullptr).paused);
}

TEST_F(ControlTest, OpencodeConfigAndSkill) {
    auto state = start();
    ASSERT_NE(state->port, 0);
    ASSERT_TRUE(state->skills_folder);
    auto skills = *state->skills_folder;
    EXPECT_EQ(skills, (app_folder() / "skills").string());
    auto skill = slurp(stdfs::path(skills) / "escritorio" / "SKILL.md");
    EXPECT_TRUE(skill.starts_with("---\nname: escritorio\ndescription: Manejar la PC del usuario desde PellMorane — "));
    for (auto heading : {"\n# Manejar la PC del usuario\n", "\n## Antes de empezar\n", "\n## El ciclo\n",
                         "\n## Cuándo usar la imagen\n", "\n## Reglas\n"})
        EXPECT_NE(skill.find(heading), std::string::npos) << heading;

    auto text = desktop::opencode_config(state.get());
    ASSERT_TRUE(text);
    auto entry = [&](std::string_view name, int timeout) {
        return "{\"headers\":{\"Authorization\":\"Bearer " + state->token + "\"},\"oauth\":false,\"timeout\":" +
               std::to_string(timeout) + ",\"type\":\"remote\",\"url\":\"http://127.0.0.1:" + std::to_string(state->port) +
               "/mcp/" + std::string(name) + "\"}";
    };
    EXPECT_EQ(*text, "{\"mcp\":{\"browser\":" + entry("browser", 180000) + ",\"desktop\":" + entry("desktop", 120000) +
                         "},\"skills\":{\"paths\":[\"" + skills + "\"]}}");

    state->browser_at_start = false;
    state->skills_folder.reset();
    EXPECT_EQ(*desktop::opencode_config(state.get()), "{\"mcp\":{\"desktop\":" + entry("desktop", 120000) + "}}");
    state->port = 0;
    EXPECT_FALSE(desktop::opencode_config(state.get()));
    EXPECT_FALSE(desktop::opencode_config(nullptr));
}

TEST_F(ControlTest, SkillsPathIsEscaped) {
    auto odd = m_root / "carpeta \"ñ\" \\ x";
    stdfs::create_directories(odd);
    auto env = environment();
    env.app_file = [odd](std::string_view name) -> std::optional<std::string> { return (odd / name).string(); };
    auto state = start(std::move(env));
    auto text = desktop::opencode_config(state.get());
    ASSERT_TRUE(text);
    auto parsed = nlohmann::json::parse(*text);
    EXPECT_EQ(parsed["skills"]["paths"][0], (odd / "skills").string());
}

TEST_F(ControlTest, ListenerFailureLeavesPortZeroAndNoConfig) {
    auto env = environment();
    env.address = "192.0.2.1"; // not an address of this machine
    auto state = start(std::move(env));
    EXPECT_EQ(state->port, 0);
    EXPECT_FALSE(desktop::opencode_config(state.get()));
    EXPECT_FALSE(desktop::status(*state).available);
}

} // namespace
