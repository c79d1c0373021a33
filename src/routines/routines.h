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
inline constexpr std::string_view NO_MODELS = "Conectá ChatGPT u OpenCode desde Cuentas de IA antes de ejecutar rutinas";
inline constexpr std::string_view MODEL_GONE =
    "El modelo de esta rutina ya no está disponible. Elegí otro modelo o reconectá su cuenta en Cuentas de IA";
inline constexpr std::string_view NO_SESSION = "opencode no devolvió la sesión";
inline constexpr std::string_view TIMED_OUT = "Superó los 45 minutos y se detuvo";
inline constexpr std::string_view WAITING_BODY =
    "Pide un permiso o te hace una pregunta. Abrí PellMorane o el celular para contestar.";

inline constexpr std::chrono::milliseconds POLL_INTERVAL = std::chrono::seconds(5);
inline constexpr std::int64_t IDLE_GRACE_MS = 20'000;
inline constexpr std::int64_t RUN_LIMIT_MS = 2'700'000;
// Failed status polls in a row that count as the session missing from the reply.
inline constexpr int FAILED_POLLS_AS_ABSENT = 3;
inline constexpr std::size_t SUMMARY_CHARACTERS = 4'000;
inline constexpr std::size_t NOTIFICATION_CHARACTERS = 220;
inline constexpr std::chrono::milliseconds SCHEDULER_INTERVAL = std::chrono::seconds(30);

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
    // The run body; empty leaves a started run going until the next start repairs it (launch_thread runs
    // the executor).
    Launcher launch;
    // How long a run waits for a freshly started opencode to answer before it sends its first request.
    std::chrono::milliseconds ready_limit = std::chrono::seconds(60);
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
// Fails with NEEDS_NAME_AND_PROMPT or NO_SUCH_FOLDER + the path, and the list stays untouched. These
// three fail with fs::replace_file's text when routines.json could not be written; the list in memory
// keeps the change then, and it is announced.
Result<RoutineView> save_routine(RoutinesState& state, Routine routine);
Status delete_routine(RoutinesState& state, std::string const& id);
Status set_enabled(RoutinesState& state, std::string const& id, bool enabled);
// Who started a run: the scheduler when the routine was due, or someone asking for it (the run is marked
// manual).
enum class RunTrigger { schedule, manual };
// Records a new "corriendo" run and launches its body. Fails with NO_SUCH_ROUTINE or ALREADY_RUNNING; a
// failed write of the file, here and in the run's later records, is only logged.
Status start_run(std::shared_ptr<RoutinesState> const& state, std::string const& id, RunTrigger trigger);
// Records the end of a run; the file is rewritten and the change announced even when it is gone.
void finish_run(RoutinesState& state, std::string const& routine_id, std::string const& run_id, RunOutcome const& outcome);
// The executor's two updates of a running run: its session, and "esperando". Like finish_run they find
// nothing once the routine or the run is gone, and still rewrite the file and announce the change.
void record_session(RoutinesState& state, std::string const& routine_id, std::string const& run_id,
                    std::string const& session_id);
void mark_waiting(RoutinesState& state, std::string const& routine_id, std::string const& run_id);

// --- the run executor (models.cpp, executor.cpp) ---

struct ModelChoice {
    std::string provider_id;
    std::string model_id;
    bool operator==(ModelChoice const&) const = default;
};

// Whether a provider object of GET /config/providers counts as a connected account.
bool provider_connected(nlohmann::json const& provider);
// The (provider, model) pairs of the connected providers, in the reply's order, each provider's models
// in ascending key order under their own "id".
std::vector<ModelChoice> available_models(nlohmann::json const& reply);
// The routine's model among the offered ones, or the first one offered. Fails with NO_MODELS or MODEL_GONE.
Result<ModelChoice> choose_model(std::vector<ModelChoice> const& models, std::optional<ModelRef> const& wanted);

// The last message of the list whose info.role is "assistant"; null when there is none.
nlohmann::json const* last_assistant(nlohmann::json const& messages);
// The message's non-synthetic text parts, joined by line feeds.
std::string summary_text(nlohmann::json const& message);
// info.error.data.message, else info.error.name.
std::optional<std::string> message_error(nlohmann::json const& message);

// "Rutina · {name} · %d/%m %H:%M" at `utc_ms` in the local zone (TZ honoured).
std::string session_title(std::string const& name, std::int64_t utc_ms);

// One run against opencode: model, session, prompt, the wait and the answer. Fails with the text that
// ends the run as "error" (opencode's client texts, NO_MODELS, MODEL_GONE, NO_SESSION).
Result<RunOutcome> execute(RoutinesState& state, Routine const& routine, std::string const& run_id);
// execute, then exactly one finish_run and one final notification, whatever happened.
void run_thread(std::shared_ptr<RoutinesState> const& state, Routine const& routine, std::string const& run_id);
// The launcher the program uses: run_thread on a thread of its own, never joined.
void launch_thread(std::shared_ptr<RoutinesState> const& state, Routine routine, std::string run_id);

// The body's first NOTIFICATION_CHARACTERS characters (" " when empty) with &, < and > escaped, since
// notification servers read markup in the body; a failure to show it is ignored.
void notify(Environment const& environment, std::string const& title, std::string_view body);

// --- the scheduler (scheduler.cpp) ---

// The ids, in list order, of the enabled routines that are not running and are due at `now` (UTC ms).
std::vector<std::string> due_ids(std::vector<Routine> const& routines, std::int64_t now);
// One pass: one clock read, the due ids collected under the lock, then start_run(id, RunTrigger::schedule) for
// each; a refusal is logged and the pass goes on.
void tick(std::shared_ptr<RoutinesState> const& state);
// Forever: sleep SCHEDULER_INTERVAL on the environment's clock, then tick.
void scheduler_loop(std::shared_ptr<RoutinesState> state);
// scheduler_loop on a thread of its own that ends with the process.
void start_scheduler(std::shared_ptr<RoutinesState> const& state);

} // namespace routines
