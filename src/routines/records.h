#pragma once

// The routine records and their JSON forms: routines.json, the command replies and the phone's copy.

#include "json/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

namespace routines {

struct Interval {
    std::uint32_t hours = 0; // 0 counts as 1
};

struct Daily {
    std::string time; // "HH:MM" local wall-clock time, stored as given
};

struct Weekly {
    std::vector<std::uint32_t> days; // 0 = Monday ... 6 = Sunday; other numbers match no day
    std::string time;
};

using Schedule = std::variant<Interval, Daily, Weekly>;

struct RoutineRun {
    std::string id;
    std::int64_t started_at = 0; // UTC milliseconds
    std::optional<std::int64_t> finished_at;
    std::optional<std::string> session_id;
    std::string status;
    std::string summary;
    std::optional<std::string> error;
    bool manual = false;
};

struct ModelRef {
    std::string provider_id;
    std::string model_id;
};

struct Routine {
    std::string id;
    std::string name;
    std::string project;
    std::string prompt;
    Schedule schedule;
    std::optional<std::string> agent;
    std::optional<ModelRef> model;
    std::optional<std::string> variant;
    bool enabled = true;
    std::int64_t created_at = 0;
    std::vector<RoutineRun> runs; // newest first, at most MAX_RUNS
};

// A routine as the interface and the phone receive it; never read back.
struct RoutineView : Routine {
    std::optional<std::int64_t> next_run;
};

} // namespace routines

template <>
struct json::Describe<routines::Interval> {
    static constexpr std::string_view name = "Interval";
    static constexpr auto fields = std::make_tuple(json::field("hours", &routines::Interval::hours));
};

template <>
struct json::Describe<routines::Daily> {
    static constexpr std::string_view name = "Daily";
    static constexpr auto fields = std::make_tuple(json::field("time", &routines::Daily::time));
};

template <>
struct json::Describe<routines::Weekly> {
    static constexpr std::string_view name = "Weekly";
    static constexpr auto fields =
        std::make_tuple(json::field("days", &routines::Weekly::days), json::field("time", &routines::Weekly::time));
};

template <>
struct json::Describe<routines::Schedule> {
    static constexpr std::string_view name = "Schedule";
    static constexpr std::string_view tag = "kind";
    static constexpr auto variants = std::to_array<std::string_view>({"interval", "daily", "weekly"});
};

template <>
struct json::Describe<routines::RoutineRun> {
    using R = routines::RoutineRun;
    static constexpr std::string_view name = "RoutineRun";
    static constexpr auto fields = std::make_tuple(
        json::field("id", &R::id), json::field("startedAt", &R::started_at), json::field("finishedAt", &R::finished_at),
        json::field("sessionId", &R::session_id), json::field("status", &R::status), json::field("summary", &R::summary),
        json::field("error", &R::error), json::field("manual", &R::manual));
};

template <>
struct json::Describe<routines::ModelRef> {
    static constexpr std::string_view name = "ModelRef";
    static constexpr auto fields = std::make_tuple(json::field("providerID", &routines::ModelRef::provider_id),
                                                   json::field("modelID", &routines::ModelRef::model_id));
};

template <>
struct json::Describe<routines::Routine> {
    using R = routines::Routine;
    static constexpr std::string_view name = "Routine";
    static constexpr auto fields = std::make_tuple(
        json::field("id", &R::id, json::defaulted), json::field("name", &R::name), json::field("project", &R::project),
        json::field("prompt", &R::prompt), json::field("schedule", &R::schedule),
        json::field("agent", &R::agent, json::defaulted), json::field("model", &R::model, json::defaulted),
        json::field("variant", &R::variant, json::defaulted),
        json::field("enabled", &R::enabled, json::defaulted), json::field("createdAt", &R::created_at, json::defaulted),
        json::field("runs", &R::runs, json::defaulted));
};

template <>
struct json::Describe<routines::RoutineView> {
    static constexpr std::string_view name = "RoutineView";
    static constexpr auto fields = std::tuple_cat(json::Describe<routines::Routine>::fields,
                                                  std::make_tuple(json::field("nextRun", &routines::RoutineView::next_run)));
};
