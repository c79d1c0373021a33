#include "usage/usage.h"

#include "accounts/accounts.h"

#include <fmt/core.h>
#include <sqlite3.h>

#include <memory>
#include <sys/stat.h>

namespace usage {
namespace {



struct CloseDatabase {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct FinalizeStatement {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Database = std::unique_ptr<sqlite3, CloseDatabase>;
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

bool is_regular_file(std::string const& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A column that must hold a number: NULL or text is a value of an unexpected type.
Result<double> real_column(sqlite3_stmt* statement, int column) {
    int type = sqlite3_column_type(statement, column);
    if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) return fail(fmt::format("column {} is not a number", column));
    return sqlite3_column_double(statement, column);
}

// Binds the windows and the provider, steps once and reads the one row.
Result<ProviderSpend> query_spend(sqlite3* db, sqlite3_stmt* statement, std::string const& provider, std::int64_t now) {
    std::int64_t const starts[] = {now - FIVE_HOURS_MS, now - WEEK_MS, now - MONTH_MS};
    for (int i = 0; i < 3; ++i)
        if (sqlite3_bind_int64(statement, i + 1, starts[i]) != SQLITE_OK) return fail(sqlite3_errmsg(db));
    if (sqlite3_bind_text(statement, 4, provider.data(), static_cast<int>(provider.size()), SQLITE_TRANSIENT) != SQLITE_OK)
        return fail(sqlite3_errmsg(db));
    if (sqlite3_step(statement) != SQLITE_ROW) return fail(sqlite3_errmsg(db));
    ProviderSpend spend;
    auto five_hours = real_column(statement, 0);
    auto week = real_column(statement, 1);
    auto month = real_column(statement, 2);
    for (auto const* column : {&five_hours, &week, &month})
        if (!*column) return fail(column->error());
    spend.five_hours = *five_hours;
    spend.week = *week;
    spend.month = *month;
    int oldest_type = sqlite3_column_type(statement, 3);
    if (oldest_type == SQLITE_INTEGER) spend.oldest_five_hours = sqlite3_column_int64(statement, 3);
    else if (oldest_type != SQLITE_NULL) return fail("column 3 is not an integer");
    if (sqlite3_column_type(statement, 4) != SQLITE_INTEGER) return fail("column 4 is not an integer");
    spend.messages = sqlite3_column_int64(statement, 4);
    spend.measured_at = now;
    return spend;
}

} // namespace

Result<ProviderSpend> provider_usage_at(std::string const& database, std::string const& provider, std::int64_t now) {
    if (!is_regular_file(database)) return fail("no encontré la base de opencode (opencode.db)");
    sqlite3* opened = nullptr;
    int code = sqlite3_open_v2(database.c_str(), &opened, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    Database db(opened);
    if (code != SQLITE_OK) {
        std::string cause = db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(code);
        return fail(fmt::format("no se pudo abrir opencode.db: {}", cause));
    }
    if (sqlite3_busy_timeout(db.get(), static_cast<int>(DATABASE_BUSY_TIMEOUT.count())) != SQLITE_OK)
        return fail(sqlite3_errmsg(db.get()));
    auto read_failure = [&](std::string const& cause) { return fmt::format("no se pudo leer el uso de {}: {}", provider, cause); };
    sqlite3_stmt* prepared = nullptr;
    if (sqlite3_prepare_v2(db.get(), SPEND_QUERY.data(), static_cast<int>(SPEND_QUERY.size()), &prepared, nullptr) != SQLITE_OK) {
        Statement released(prepared);
        return fail(read_failure(sqlite3_errmsg(db.get())));
    }
    Statement statement(prepared);
    auto spend = query_spend(db.get(), statement.get(), provider, now);
    if (!spend) return fail(read_failure(spend.error()));
    return spend;
}

Result<ProviderSpend> provider_usage(std::string const& provider) {
    auto folder = accounts::opencode_data_dir();
    if (!folder) return fail("no encontré la base de opencode (opencode.db)");
    return provider_usage_at(*folder + "/opencode.db", provider, now_ms());
}

} // namespace usage
