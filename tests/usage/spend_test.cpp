// Provider spend from SQLite files built with opencode's own tables (tests/usage/opencode_schema.sql),
// rows placed relative to a pinned "now".
#include "usage/describe.h"
#include "usage/usage.h"

#include "proc/test_home.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <thread>

namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::int64_t NOW = 1767261600000;
constexpr std::int64_t HOUR = 3'600'000;
constexpr std::int64_t DAY = 24 * HOUR;

class Spend : public proc_test::TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        m_path = (root() / "XDG_DATA_HOME" / "opencode" / "opencode.db").string();
        stdfs::create_directories(stdfs::path(m_path).parent_path());
        ASSERT_EQ(sqlite3_open(m_path.c_str(), &m_db), SQLITE_OK);
        exec("PRAGMA journal_mode=WAL");
        exec(proc_test::slurp(PM_USAGE_TEST_DIR "/opencode_schema.sql"));
    }
    void TearDown() override {
        sqlite3_close(m_db);
        TempHome::TearDown();
    }

    void exec(std::string const& sql) {
        char* error = nullptr;
        ASSERT_EQ(sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    }
    // One message `ago` milliseconds before NOW, with the stored JSON `data`.
    void message(std::int64_t ago, std::string const& data) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(m_db, "INSERT INTO message VALUES (?1, 'ses_1', ?2, ?2, ?3)", -1, &statement, nullptr);
        std::string id = "msg_" + std::to_string(m_next++);
        sqlite3_bind_text(statement, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(statement, 2, NOW - ago);
        sqlite3_bind_text(statement, 3, data.c_str(), -1, SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE);
        sqlite3_finalize(statement);
    }
    static std::string assistant(std::string const& provider, std::string const& cost) {
        std::string data = R"({"role":"assistant","providerID":")" + provider + R"(","modelID":"m")";
        if (!cost.empty()) data += R"(,"cost":)" + cost;
        return data + "}";
    }
    std::string spend_text(std::string const& provider) {
        auto spend = usage::provider_usage_at(m_path, provider, NOW);
        return spend ? json::dump(json::write(*spend)) : spend.error();
    }

    std::string m_path;
    sqlite3* m_db = nullptr;
    int m_next = 0;
};

TEST_F(Spend, SumsTheProvidersAssistantCostsOverTheThreeWindows) {
    EXPECT_EQ(spend_text("opencode-go"),
              R"({"fiveHours":0.0,"week":0.0,"month":0.0,"oldestFiveHours":null,"messages":0,"measuredAt":1767261600000})");
    message(1 * HOUR, assistant("opencode-go", "0.25"));
    message(3 * DAY, assistant("opencode-go", "1.5"));
    EXPECT_EQ(spend_text("opencode-go"),
              R"({"fiveHours":0.25,"week":1.75,"month":1.75,"oldestFiveHours":1767258000000,"messages":2,"measuredAt":1767261600000})");

    message(5 * HOUR, assistant("opencode-go", "2"));                  // exactly at the window's start: inside
    message(30 * DAY + 1, assistant("opencode-go", "100"));            // a millisecond too old: nowhere
    message(10 * DAY, assistant("opencode-go", ""));                    // no cost: counted, adds nothing
    message(2 * HOUR, R"({"role":"user","providerID":"opencode-go","cost":7})");
    message(2 * HOUR, assistant("OpenCode-Go", "7"));                   // another letter case: another provider
    message(2 * HOUR, assistant("openai", "7"));
    EXPECT_EQ(spend_text("opencode-go"),
              R"({"fiveHours":2.25,"week":3.75,"month":3.75,"oldestFiveHours":1767243600000,"messages":4,"measuredAt":1767261600000})");
    EXPECT_EQ(spend_text("OpenCode-Go"),
              R"({"fiveHours":7.0,"week":7.0,"month":7.0,"oldestFiveHours":1767254400000,"messages":1,"measuredAt":1767261600000})");
}

TEST_F(Spend, AProviderIdHoldingSqlMatchesNothingAndChangesNothing) {
    message(HOUR, assistant("opencode-go", "1"));
    for (auto const* provider : {"' OR 1=1 --", "opencode-go'; DELETE FROM message; --", "\"opencode-go\"", "%"}) {
        SCOPED_TRACE(provider);
        auto spend = usage::provider_usage_at(m_path, provider, NOW);
        ASSERT_TRUE(spend) << spend.error();
        EXPECT_EQ(spend->messages, 0);
    }
    EXPECT_EQ(usage::provider_usage_at(m_path, "opencode-go", NOW)->messages, 1);
}

TEST_F(Spend, FilesThatAreNoDatabase) {
    std::string const folder = stdfs::path(m_path).parent_path().string();
    sqlite3_close(m_db);
    m_db = nullptr;
    struct Case {
        char const* name;
        std::function<void()> make;
        std::string error;
    };
    Case const cases[] = {
        {"absent", [] {}, "no encontré la base de opencode (opencode.db)"},
        {"a folder", [&] { stdfs::create_directories(m_path); }, "no encontré la base de opencode (opencode.db)"},
        {"a text file", [&] { proc_test::write_file(m_path, "esto no es una base de datos, sino un texto largo"); },
         "no se pudo leer el uso de opencode-go: file is not a database"},
        {"a link to a database", [&] {
             sqlite3* other = nullptr;
             sqlite3_open((folder + "/real.db").c_str(), &other);
             sqlite3_exec(other, proc_test::slurp(PM_USAGE_TEST_DIR "/opencode_schema.sql").c_str(), nullptr, nullptr, nullptr);
             sqlite3_close(other);
             stdfs::create_symlink(folder + "/real.db", m_path);
         }, ""},
        {"no message table", [&] {
             sqlite3* other = nullptr;
             sqlite3_open(m_path.c_str(), &other);
             sqlite3_exec(other, "CREATE TABLE other (x)", nullptr, nullptr, nullptr);
             sqlite3_close(other);
         }, "no se pudo leer el uso de opencode-go: no such table: message"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        stdfs::remove_all(folder);
        stdfs::create_directories(folder);
        c.make();
        auto spend = usage::provider_usage_at(m_path, "opencode-go", NOW);
        EXPECT_EQ(spend ? std::string() : spend.error(), c.error);
    }
    setenv("XDG_DATA_HOME", (root() / "elsewhere").c_str(), 1);
    EXPECT_EQ(usage::provider_usage("opencode-go").error(), "no encontré la base de opencode (opencode.db)");
}

TEST_F(Spend, ADatabaseLockedPastTheBusyTimeOut) {
    message(HOUR, assistant("opencode-go", "1"));
    exec("PRAGMA wal_checkpoint(TRUNCATE)");
    // A writer in exclusive locking mode keeps every reader out, WAL or not.
    exec("PRAGMA locking_mode=EXCLUSIVE");
    exec("BEGIN EXCLUSIVE");
    exec("INSERT INTO message VALUES ('msg_lock', 'ses_1', 1, 1, '{}')");
    auto start = std::chrono::steady_clock::now();
    auto spend = usage::provider_usage_at(m_path, "opencode-go", NOW);
    auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(spend);
    EXPECT_EQ(spend.error(), "no se pudo leer el uso de opencode-go: database is locked");
    EXPECT_GE(waited, 1900ms) << "it waited for the lock";
    exec("COMMIT");
}

} // namespace
