// Wall-clock times are resolved with glibc's localtime_r, which honours TZ; GCC 12 has no C++20 zones.
#include "routines/routines.h"

#include "base/text.h"

#include <ctime>

#include <algorithm>
#include <array>

namespace routines {
namespace {

constexpr std::int64_t MS_PER_HOUR = 3'600'000;
constexpr std::int64_t SECONDS_PER_DAY = 86'400;
constexpr int DAYS_SEARCHED = 9;
// The calendar's range (years -262143 to 262142), as seconds since the epoch.
constexpr std::int64_t FIRST_SECOND = -8'334'601'315'200;
constexpr std::int64_t LAST_SECOND = 8'210'266'876'799;

std::int64_t floor_div(std::int64_t value, std::int64_t divisor) {
    auto quotient = value / divisor;
    return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

// The local zone's offset from UTC, in seconds, at an instant; 0 when glibc can't tell.
std::int64_t offset_at(std::int64_t seconds) {
    std::time_t instant = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (!localtime_r(&instant, &local)) return 0;
    return local.tm_gmtoff;
}

// The earliest instant whose local wall-clock time is `wall` (seconds of a local date and time counted
// as if it were UTC), or none when that time is skipped. The offsets in force a day before and a day
// after cover both sides of any change of the clocks near it.
std::optional<std::int64_t> resolve_local(std::int64_t wall) {
    std::optional<std::int64_t> earliest;
    for (auto offset : {offset_at(wall - SECONDS_PER_DAY), offset_at(wall + SECONDS_PER_DAY), offset_at(wall)}) {
        auto candidate = wall - offset;
        if (offset_at(candidate) != offset) continue;
        if (!earliest || candidate < *earliest) earliest = candidate;
    }
    return earliest;
}

bool read_number(std::string_view& text, int& out) {
    std::size_t digits = 0;
    out = 0;
    while (digits < 2 && digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        out = out * 10 + (text[digits] - '0');
        ++digits;
    }
    text.remove_prefix(digits);
    return digits > 0;
}

// 0 = Monday ... 6 = Sunday of a day counted from 1970-01-01, a Thursday.
std::uint32_t weekday(std::int64_t day) { return static_cast<std::uint32_t>(((day % 7) + 7 + 3) % 7); }

} // namespace

TimeOfDay time_of_day(std::string_view text) {
    text = base::trim(text);
    int hour = 0;
    int minute = 0;
    if (!read_number(text, hour) || !text.starts_with(':')) return {};
    text.remove_prefix(1);
    if (!read_number(text, minute) || !text.empty()) return {};
    if (hour > 23 || minute > 59) return {};
    return {hour, minute};
}

std::optional<std::int64_t> next_run(Routine const& routine) {
    if (!routine.enabled) return std::nullopt;
    auto base = routine.runs.empty() ? routine.created_at : routine.runs.front().started_at;
    auto base_second = floor_div(base, 1000);
    if (base_second < FIRST_SECOND || base_second > LAST_SECOND) return std::nullopt;

    if (auto const* interval = std::get_if<Interval>(&routine.schedule))
        return base + static_cast<std::int64_t>(std::max<std::uint32_t>(interval->hours, 1)) * MS_PER_HOUR;

    auto const* weekly = std::get_if<Weekly>(&routine.schedule);
    auto const& time_text = weekly ? weekly->time : std::get<Daily>(routine.schedule).time;
    if (weekly && weekly->days.empty()) return std::nullopt;
    auto time = time_of_day(time_text);
    auto local_day = floor_div(base_second + offset_at(base_second), SECONDS_PER_DAY);
    for (int k = 0; k < DAYS_SEARCHED; ++k) {
        auto day = local_day + k;
        if (weekly && std::find(weekly->days.begin(), weekly->days.end(), weekday(day)) == weekly->days.end()) continue;
        auto instant = resolve_local(day * SECONDS_PER_DAY + time.hour * 3600 + time.minute * 60);
        if (instant && *instant * 1000 > base) return *instant * 1000;
    }
    return std::nullopt;
}

} // namespace routines
