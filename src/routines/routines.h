#pragma once

// Routines: prompts kept in routines.json that run as opencode sessions on an interval, daily or weekly
// schedule, with a run history. This area knows nothing of the framework: the core hands it an
// Environment (settings files, the opencode server, the change event, notifications, the clock).

#include "base/result.h"
#include "opencode/opencode.h"
#include "routines/records.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace routines {

inline constexpr std::string_view FILE_NAME = "routines.json";
inline constexpr std::size_t MAX_RUNS = 20;

inline constexpr std::string_view RUNNING = "corriendo";
inline constexpr std::string_view WAITING = "esperando";
inline constexpr std::string_view INTERRUPTED = "interrumpida";
inline constexpr std::string_view INTERRUPTED_ERROR = "PellMorane se cerró mientras corría";
inline constexpr std::string_view NEEDS_NAME_AND_PROMPT = "la rutina necesita nombre e instrucciones";
inline constexpr std::string_view NO_SUCH_FOLDER = "la carpeta del proyecto no existe: ";
inline constexpr std::string_view NO_SUCH_ROUTINE = "no existe esa rutina";
inline constexpr std::string_view ALREADY_RUNNING = "la rutina ya está corriendo";

// Where the area reads the time and waits. Tests hand in a manual clock; the default is the system's.
struct Clock {
    std::function<std::int64_t()> utc_ms;       // milliseconds since the Unix epoch
    std::function<std::int64_t()> monotonic_ms; // never steps back; for limits and time-outs
    std::function<void(std::chrono::milliseconds)> sleep;
};
Clock system_clock();

// What a finished run reports to the store.
struct RunOutcome {
    std::string summary;
    std::optional<std::string> error;
    std::string status; // "ok", "error" or "timeout"
};

struct RoutinesState;

// Starts the body of a run that start_run has just recorded, with a copy of its routine.
using Launcher = std::function<void(std::shared_ptr<RoutinesState> const& state, Routine routine, std::string run_id)>;

struct Environment {
    // The path of a settings file in the application folder, creating the folder; none when it can't be.
    std::function<std::optional<std::string>(std::string_view name)> app_file;
    // The running opencode server, starting it when needed (the core's ensure_server).
    std::function<Result<opencode::ServerInfo>()> ensure_server;
    // Announces "routines://changed"; called with no lock held.
    std::function<void()> changed;
    // Shows a desktop notification; a failure is ignored.
    std::function<Status(std::string const& title, std::string const& body)> notify;
    Clock clock = system_clock();
    // The run body; empty leaves a started run going until the next start repairs it.
    Launcher launch;
};

// The routines of the program, in routines.json order. One mutex guards the list; it is also held while
// the file is written, and released before the change is announced or a run's body starts.
struct RoutinesState {
    Environment environment;
    std::mutex mutex;
    std::vector<Routine> routines;
};

// --- records and the file (file.cpp) ---

// The whole of routines.json: a JSON array of routines and nothing else. Fails with the reader's text.
Result<std::vector<Routine>> parse_file(std::string_view text);
// Pretty, two-space indent, no final line break; every member written, none as null.
std::string file_text(std::vector<Routine> const& routines);

// --- next run (next_run.cpp) ---

struct TimeOfDay {
    int hour = 9;
    int minute = 0;
};
// "%H:%M" after trimming white space; 09:00 for anything else.
TimeOfDay time_of_day(std::string_view text);
// When the routine is next due (UTC ms), counted from its newest run's start, else its creation, in the
// local time zone (TZ honoured); none when disabled or when no day of the nine searched matches.
std::optional<std::int64_t> next_run(Routine const& routine);

// --- the store (store.cpp) ---

// Reads routines.json once (a file that does not read is kept aside as routines.json.broken-<ms> and
// the list starts empty) and marks the newest unfinished run of every routine "interrumpida" in memory.
std::shared_ptr<RoutinesState> init(Environment environment);

RoutineView to_view(Routine const& routine);
std::vector<RoutineView> list(RoutinesState& state);
// Fails with NEEDS_NAME_AND_PROMPT or NO_SUCH_FOLDER + the path; the stored routines stay untouched.
Result<RoutineView> save_routine(RoutinesState& state, Routine routine);
void delete_routine(RoutinesState& state, std::string const& id);
void set_enabled(RoutinesState& state, std::string const& id, bool enabled);
// Records a new "corriendo" run and launches its body. Fails with NO_SUCH_ROUTINE or ALREADY_RUNNING.
Status start_run(std::shared_ptr<RoutinesState> const& state, std::string const& id, bool manual);
// Records the end of a run; the file is rewritten and the change announced even when it is gone.
void finish_run(RoutinesState& state, std::string const& routine_id, std::string const& run_id, RunOutcome const& outcome);

} // namespace routines
