// The PC's state from fixture power-supply trees and from a stand-in logind on a private system bus
// (a real dbus-daemon). The display's part runs in tests/machine/session_test.cpp.

#include "machine/child.h"
#include "machine/machine.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <poll.h>

namespace {

namespace stdfs = std::filesystem;
using machine_test::Child;

void write_file(stdfs::path const& path, std::string const& text) {
    stdfs::create_directories(path.parent_path());
    std::ofstream(path) << text << "\n";
}

class MachineTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/pm-machine-XXXXXX";
        m_root = ::mkdtemp(pattern);
        ::unsetenv("DISPLAY");
        machine::Sources sources;
        sources.sysfs_power = (m_root / "power").string();
        sources.system_bus = "unix:path=" + (m_root / "no-bus").string();
        machine::set_sources(sources);
        stdfs::create_directories(m_root / "power");
    }
    void TearDown() override {
        machine::keep_awake(false);
        m_logind.reset();
        m_bus.reset();
        machine::set_sources({});
        stdfs::remove_all(m_root);
    }

    void supply(std::string const& name, std::vector<std::pair<std::string, std::string>> const& files) {
        for (auto const& [file, value] : files) write_file(m_root / "power" / name / file, value);
    }

    // A private bus from a test configuration, and the stand-in logind on it.
    void start_logind(bool locked, std::string lid_battery = "suspend", std::string lid_mains = "ignore") {
        auto config = m_root / "bus.conf";
        std::ofstream(config) << "<busconfig><type>system</type><listen>unix:path=" << (m_root / "bus").string()
                              << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
                                 "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/><allow user=\"*\"/>"
                                 "</policy></busconfig>";
        m_bus = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/dbus-daemon", "--nofork", "--print-address",
                                                                 "--config-file=" + config.string()});
        auto address = m_bus->line();
        ASSERT_FALSE(address.empty());
        m_logind = std::make_unique<Child>(
            std::vector<std::string>{PM_FAKE_LOGIND, address, locked ? "1" : "0", lid_battery, lid_mains});
        ASSERT_EQ(m_logind->line(), "ready");
        auto sources = machine::sources();
        sources.system_bus = address;
        machine::set_sources(sources);
    }

    stdfs::path m_root;
    std::unique_ptr<Child> m_bus, m_logind;
};

TEST_F(MachineTest, PowerTable) {
    struct Case {
        char const* name;
        std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> supplies;
        bool has_battery;
        std::optional<std::uint8_t> battery;
        bool on_battery;
    };
    std::vector<Case> const cases = {
        {"desktop without battery", {{"AC", {{"type", "Mains"}, {"online", "1"}}}}, false, std::nullopt, false},
        {"nothing at all", {}, false, std::nullopt, false},
        {"laptop on mains",
         {{"AC", {{"type", "Mains"}, {"online", "1"}}}, {"BAT0", {{"type", "Battery"}, {"capacity", "80"}, {"status", "Charging"}}}},
         true, 80, false},
        {"laptop unplugged",
         {{"AC", {{"type", "Mains"}, {"online", "0"}}}, {"BAT0", {{"type", "Battery"}, {"capacity", "41"}, {"status", "Discharging"}}}},
         true, 41, true},
        {"USB-C power online",
         {{"ucsi", {{"type", "USB"}, {"online", "1"}}}, {"BAT0", {{"type", "Battery"}, {"capacity", "41"}}}}, true, 41, false},
        {"no mains entry, discharging", {{"BAT1", {{"type", "Battery"}, {"capacity", "7"}, {"status", "Discharging"}}}},
         true, 7, true},
        {"charge unknown", {{"BAT0", {{"type", "Battery"}, {"capacity", "255"}}}}, true, std::nullopt, false},
        {"a mouse's battery", {{"hidpp_battery_0", {{"type", "Battery"}, {"scope", "Device"}, {"capacity", "50"},
                                                     {"status", "Discharging"}}}},
         false, std::nullopt, false},
        {"battery bay empty", {{"BAT0", {{"type", "Battery"}, {"present", "0"}}}}, false, std::nullopt, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        stdfs::remove_all(m_root / "power");
        stdfs::create_directories(m_root / "power");
        for (auto const& [name, files] : c.supplies) supply(name, files);
        auto status = machine::status();
        EXPECT_EQ(status.hasBattery, c.has_battery);
        EXPECT_EQ(status.battery, c.battery);
        EXPECT_EQ(status.onBattery, c.on_battery);
        // No logind here: no lid reading.
        EXPECT_FALSE(status.lidSleeps);
        // No display: input can't be sent, which counts as locked.
        EXPECT_FALSE(status.interactive);
        EXPECT_TRUE(status.locked);
    }
}

TEST_F(MachineTest, LogindLockAndLid) {
    supply("AC", {{"type", "Mains"}, {"online", "1"}});
    supply("BAT0", {{"type", "Battery"}, {"capacity", "90"}});
    start_logind(true, "suspend", "ignore");
    auto status = machine::status();
    EXPECT_TRUE(status.locked);
    EXPECT_FALSE(status.interactive);
    // On mains the lid action on mains counts, whatever the one on battery says.
    EXPECT_FALSE(status.lidSleeps);
    m_logind->send("unlock");
    ASSERT_EQ(m_logind->line(), "ok unlock");
    EXPECT_FALSE(machine::status().locked);

    stdfs::remove_all(m_root / "power" / "AC");
    supply("AC", {{"type", "Mains"}, {"online", "0"}});
    EXPECT_TRUE(machine::status().lidSleeps);
}

TEST_F(MachineTest, LidActions) {
    supply("BAT0", {{"type", "Battery"}, {"capacity", "90"}, {"status", "Discharging"}});
    struct Case {
        char const* action;
        bool sleeps;
    };
    Case const cases[] = {{"suspend", true},   {"hibernate", true}, {"hybrid-sleep", true}, {"suspend-then-hibernate", true},
                          {"poweroff", true},  {"halt", true},      {"ignore", false},      {"lock", false}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.action);
        m_logind.reset();
        m_bus.reset();
        start_logind(false, c.action, "ignore");
        EXPECT_EQ(machine::status().lidSleeps, c.sleeps);
    }
}

TEST_F(MachineTest, KeepAwakeHoldsOneInhibitor) {
    start_logind(false);
    machine::keep_awake(true);
    EXPECT_EQ(m_logind->line(), "inhibit idle PellMorane PellMorane: acceso desde el celular activo block");
    machine::keep_awake(true);
    EXPECT_TRUE(machine::status().keepAwake);
    machine::keep_awake(false);
    // The second call made no request of its own: the next line is the one release.
    EXPECT_EQ(m_logind->line(), "released");
    EXPECT_FALSE(machine::status().keepAwake);
}

TEST_F(MachineTest, KeepAwakeFailureHoldsNothing) {
    machine::keep_awake(true);
    EXPECT_FALSE(machine::status().keepAwake);
}

} // namespace
