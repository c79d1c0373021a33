#pragma once

// What the user's AI accounts have used: the OpenCode Go and ChatGPT usage windows their endpoints report,
// and the spend per provider summed from opencode's own database (read-only). Nothing is stored or cached.

#include "base/result.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace usage {

// --- account usage (endpoints.cpp) ---

struct UsageWindow {
    double used_percent = 0;
    std::int64_t window_seconds = 0;
    std::optional<std::int64_t> resets_at; // milliseconds since the epoch
};

struct GoUsage {
    std::vector<UsageWindow> windows; // rolling, weekly, monthly, each only when the service gave it
    std::int64_t measured_at = 0;
};

struct AccountUsage {
    std::string plan;
    std::vector<UsageWindow> windows; // primary, then secondary
    bool limit_reached = false;
    std::int64_t measured_at = 0;
};

inline constexpr std::chrono::milliseconds USAGE_TIMEOUT = std::chrono::seconds(15);

// The system clock in whole milliseconds since the epoch; 0 before it.
std::int64_t now_ms();

// Fail with the texts the accounts page shows ("OpenCode Go no está conectado: …", "ChatGPT respondió 500", …).
Result<GoUsage> go_usage();
Result<AccountUsage> chatgpt_usage();
// One window of the Go reply's "usage" value, or none when its "percent" is not a number.
std::optional<UsageWindow> go_window(nlohmann::json const& usage, std::string_view name, std::int64_t seconds);
// One window of ChatGPT's "rate_limit" value, or none; "reset_after_seconds" counts from `now`.
std::optional<UsageWindow> chatgpt_window(nlohmann::json const& rate_limit, std::int64_t now, std::string_view name);
// The text of a request to the ChatGPT endpoint that got no answer (`status` none, `cause` the client's
// description) or an error status.
std::string chatgpt_http_error(std::optional<int> status, std::string_view cause);
// An RFC 3339 date and time with an offset ("2026-01-01T10:00:00.123Z"), in milliseconds since the epoch
// with the fraction truncated; none for anything else.
std::optional<std::int64_t> parse_rfc3339_ms(std::string_view text);

// For the phone: the records as generic values (keys come out sorted).
nlohmann::json go_to_json(GoUsage const& usage);
nlohmann::json chatgpt_to_json(AccountUsage const& usage);

// --- provider spend (spend.cpp) ---

struct ProviderSpend {
    double five_hours = 0;
    double week = 0;
    double month = 0;
    std::optional<std::int64_t> oldest_five_hours;
    std::int64_t messages = 0;
    std::int64_t measured_at = 0;
};

inline constexpr std::int64_t FIVE_HOURS_MS = 18'000'000;
inline constexpr std::int64_t WEEK_MS = 604'800'000;
inline constexpr std::int64_t MONTH_MS = 2'592'000'000;

// One scan of the provider's assistant messages of the last 30 days: ?1, ?2, ?3 the starts of the 5-hour,
// 7-day and 30-day windows, ?4 the provider id (bound, never spliced in).
inline constexpr std::string_view SPEND_QUERY = R"sql(
SELECT
  COALESCE(SUM(CASE WHEN created >= ?1 THEN cost END), 0),
  COALESCE(SUM(CASE WHEN created >= ?2 THEN cost END), 0),
  COALESCE(SUM(cost), 0),
  MIN(CASE WHEN created >= ?1 THEN created END),
  COUNT(*)
FROM (
  SELECT time_created AS created, json_extract(data, '$.cost') AS cost
  FROM message
  WHERE time_created >= ?3
    AND json_extract(data, '$.role') = 'assistant'
    AND json_extract(data, '$.providerID') = ?4
))sql";

inline constexpr std::chrono::milliseconds DATABASE_BUSY_TIMEOUT = std::chrono::seconds(2);

// The provider's assistant-message costs of the last 5 hours, 7 days and 30 days in opencode.db, read
// read-only in one query. Fails with "no encontré la base de opencode (opencode.db)", "no se pudo abrir
// opencode.db: {}" or "no se pudo leer el uso de {}: {}".
Result<ProviderSpend> provider_usage(std::string const& provider);
// The same on a given database file, with the windows ending at `now`.
Result<ProviderSpend> provider_usage_at(std::string const& database, std::string const& provider, std::int64_t now);

} // namespace usage
