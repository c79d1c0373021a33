// When a routine is next due, in real zones (Debian's tzdata) chosen per case with TZ.

#include "routines/routines.h"

#include <gtest/gtest.h>

#include <ctime>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

using routines::Daily;
using routines::Interval;
using routines::Schedule;
using routines::Weekly;

void use_zone(std::string const& zone) {
    ::setenv("TZ", zone.c_str(), 1);
    ::tzset();
}

// "2026-03-28T11:00:00Z" (seconds optional, milliseconds optional) as UTC milliseconds.
std::int64_t utc(std::string const& text) {
    std::tm tm{};
    int ms = 0;
    int seconds = 0;
    std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d.%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                &seconds, &ms);
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    tm.tm_sec = seconds;
    return static_cast<std::int64_t>(::timegm(&tm)) * 1000 + ms;
}

routines::Routine routine(Schedule schedule, std::int64_t base, bool as_run = true) {
    routines::Routine r;
    r.schedule = std::move(schedule);
    if (as_run) {
        routines::RoutineRun run;
        run.started_at = base;
        run.finished_at = base + 1;
        r.runs.push_back(run);
        r.created_at = 0;
    } else {
        r.created_at = base;
    }
    return r;
}

struct Case {
    std::string_view name;
    std::string zone;
    Schedule schedule;
    std::string base;                    // UTC
    std::optional<std::string> expected; // UTC; none for no next run
};

class ZoneGuard : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto const* zone = std::getenv("TZ")) m_saved = zone;
    }
    void TearDown() override {
        if (m_saved) ::setenv("TZ", m_saved->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }

    void run(std::vector<Case> const& cases) {
        for (auto const& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " in " + c.zone);
            use_zone(c.zone);
            auto got = routines::next_run(routine(c.schedule, utc(c.base)));
            if (c.expected) {
                ASSERT_TRUE(got.has_value());
                EXPECT_EQ(*got, utc(*c.expected)) << "got " << *got;
            } else {
                EXPECT_FALSE(got.has_value()) << *got;
            }
        }
    }

private:
    std::optional<std::string> m_saved;
};

using NextRun = ZoneGuard;

TEST_F(NextRun, DailyTimesSkipAMissingHourAndTakeTheFirstOfARepeatedOne) {
    std::string const madrid = "Europe/Madrid";
    run({
        // The 29th has no 02:30.
        {"spring forward", madrid, Daily{"02:30"}, "2026-03-28T11:00:00", "2026-03-30T00:30:00"},
        {"fall back", madrid, Daily{"02:30"}, "2026-10-24T10:00:00", "2026-10-25T00:30:00"},
        {"just after today's time", madrid, Daily{"09:00"}, "2026-06-10T07:00:05", "2026-06-11T07:00:00"},
        {"before today's time", madrid, Daily{"09:00"}, "2026-06-10T06:30:00", "2026-06-10T07:00:00"},
        {"exactly at the time is not after it", madrid, Daily{"09:00"}, "2026-06-10T07:00:00", "2026-06-11T07:00:00"},
        {"milliseconds after the time", madrid, Daily{"09:00"}, "2026-06-10T06:59:59.999", "2026-06-10T07:00:00"},
        {"trimmed time", madrid, Daily{" \t18:30\n"}, "2026-06-10T07:00:00", "2026-06-10T16:30:00"},
        {"one-digit hour", madrid, Daily{"9:05"}, "2026-06-10T06:00:00", "2026-06-10T07:05:00"},
        {"24:00 is 09:00", madrid, Daily{"24:00"}, "2026-06-10T06:00:00", "2026-06-10T07:00:00"},
        {"9h is 09:00", madrid, Daily{"9h"}, "2026-06-10T06:00:00", "2026-06-10T07:00:00"},
        {"empty is 09:00", madrid, Daily{""}, "2026-06-10T06:00:00", "2026-06-10T07:00:00"},
        {"seconds are not read", madrid, Daily{"10:00:30"}, "2026-06-10T06:00:00", "2026-06-10T07:00:00"},
        {"local date ahead of UTC", madrid, Daily{"00:30"}, "2026-06-09T23:00:00", "2026-06-10T22:30:00"},
        {"New York forward", "America/New_York", Daily{"02:15"}, "2026-03-07T17:00:00", "2026-03-09T06:15:00"},
        {"New York back", "America/New_York", Daily{"01:30"}, "2026-10-31T16:00:00", "2026-11-01T05:30:00"},
        // Santiago changes its clocks at midnight.
        {"Santiago forward", "America/Santiago", Daily{"00:30"}, "2026-09-05T16:00:00", "2026-09-07T03:30:00"},
        {"Santiago back", "America/Santiago", Daily{"23:30"}, "2026-04-04T15:00:00", "2026-04-05T02:30:00"},
        // Lord Howe moves by half an hour.
        {"Lord Howe forward", "Australia/Lord_Howe", Daily{"02:15"}, "2026-10-03T01:30:00", "2026-10-04T15:15:00"},
        {"Lord Howe back", "Australia/Lord_Howe", Daily{"01:45"}, "2026-04-04T01:00:00", "2026-04-04T14:45:00"},
        {"no clock changes", "America/Argentina/Buenos_Aires", Daily{"09:00"}, "2026-06-01T13:00:00", "2026-06-02T12:00:00"},
        {"before 1970", "America/Argentina/Buenos_Aires", Daily{"09:00"}, "1969-12-31T23:59:59.500",
         "1970-01-01T12:00:00"},
    });
}

TEST_F(NextRun, WeeklyDaysCountFromMonday) {
    std::string const madrid = "Europe/Madrid";
    run({
        {"weekdays from a Friday", madrid, Weekly{{0, 1, 2, 3, 4}, "09:00"}, "2026-12-18T08:00:02", "2026-12-21T08:00:00"},
        {"Sunday only", madrid, Weekly{{6}, "09:00"}, "2026-12-18T08:00:02", "2026-12-20T08:00:00"},
        {"repeated and unordered", madrid, Weekly{{6, 5, 5}, "09:00"}, "2026-12-18T08:00:02", "2026-12-19T08:00:00"},
        {"same weekday next week", madrid, Weekly{{4}, "09:00"}, "2026-12-18T08:00:02", "2026-12-25T08:00:00"},
        {"no days", madrid, Weekly{{}, "09:00"}, "2026-12-18T08:00:02", std::nullopt},
        {"no valid day", madrid, Weekly{{7, 100}, "09:00"}, "2026-12-18T08:00:02", std::nullopt},
        // Sunday 2026-03-29 has no 02:30; the next Sunday is the first candidate.
        {"the only day skipped", madrid, Weekly{{6}, "02:30"}, "2026-03-28T11:00:00", "2026-04-05T00:30:00"},
    });
}

TEST_F(NextRun, IntervalsCountHoursFromTheBase) {
    run({
        {"six hours", "Europe/Madrid", Interval{6}, "2026-06-10T10:00:00", "2026-06-10T16:00:00"},
        {"zero counts as one", "Europe/Madrid", Interval{0}, "2026-06-10T10:00:00", "2026-06-10T11:00:00"},
        {"across a clock change", "Europe/Madrid", Interval{1}, "2026-03-29T00:30:00", "2026-03-29T01:30:00"},
    });
}

TEST_F(NextRun, TheBaseIsTheNewestStartElseCreationAndDisabledHasNone) {
    use_zone("Europe/Madrid");
    routines::Routine never_ran = routine(Daily{"09:00"}, utc("2026-06-10T06:00:00"), false);
    EXPECT_EQ(routines::next_run(never_ran), utc("2026-06-10T07:00:00"));
    // No createdAt: due since the first morning of 1970.
    EXPECT_EQ(routines::next_run(routine(Daily{"09:00"}, 0, false)), utc("1970-01-01T08:00:00"));

    auto ran = routine(Daily{"09:00"}, utc("2026-06-10T07:00:01"));
    routines::RoutineRun older;
    older.started_at = utc("2026-06-01T00:00:00");
    ran.runs.push_back(older);
    EXPECT_EQ(routines::next_run(ran), utc("2026-06-11T07:00:00"));

    auto longest = routine(Interval{4294967295u}, 0);
    EXPECT_EQ(routines::next_run(longest), std::int64_t{4294967295} * 3'600'000);

    ran.enabled = false;
    EXPECT_FALSE(routines::next_run(ran).has_value());
    EXPECT_FALSE(routines::next_run(routine(Interval{1}, INT64_MAX)).has_value());
    EXPECT_FALSE(routines::next_run(routine(Daily{"09:00"}, INT64_MIN)).has_value());
}

} // namespace
