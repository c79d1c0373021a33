#include "routines/routines.h"

#include "base/id.h"
#include "base/log.h"
#include "base/text.h"
#include "fs/atomic.h"

#include <sys/stat.h>

#include <algorithm>

namespace routines {
namespace {

std::optional<std::string> file_path(Environment const& environment) {
    if (!environment.app_file) return std::nullopt;
    return environment.app_file(FILE_NAME);
}

// The stored list, or an empty one. A file that exists but does not read is kept aside first, so the
// next change can't overwrite the user's routines.
std::vector<Routine> load(Environment const& environment) {
    auto path = file_path(environment);
    if (!path) return {};
    auto text = fs::read_settings(*path);
    if (!text) return {};
    auto routines = parse_file(*text);
    if (routines) return std::move(*routines);
    auto aside = fs::keep_aside(*path);
    if (aside)
        logging::warn(logging::Target::ROUTINES, "[rutinas] routines.json no se pudo leer ({}); quedó en {}", routines.error(), *aside);
    else
        logging::warn(logging::Target::ROUTINES, "[rutinas] routines.json no se pudo leer ({}); {}", routines.error(), aside.error());
    return {};
}

// Caller holds the lock, so the file always shows one state of the list. On failure the list in memory
// keeps the change all the same; the user's own changes answer the error, a run's records only log it.
Status save(RoutinesState const& state) {
    auto path = file_path(state.environment);
    if (!path) return {};
    return fs::replace_file(*path, file_text(state.routines), fs::SETTINGS_MODE);
}

void save_quietly(RoutinesState const& state) {
    if (auto written = save(state); !written) logging::warn(logging::Target::ROUTINES, "[rutinas] {}", written.error());
}

// Called with no lock held.
void announce(RoutinesState const& state) {
    if (state.environment.changed) state.environment.changed();
}

std::int64_t now(RoutinesState const& state) { return state.environment.clock.utc_ms(); }

Routine* find(RoutinesState& state, std::string const& id) {
    auto found = std::find_if(state.routines.begin(), state.routines.end(), [&](Routine const& r) { return r.id == id; });
    return found == state.routines.end() ? nullptr : &*found;
}

bool is_running(Routine const& routine) { return !routine.runs.empty() && !routine.runs.front().finished_at; }

bool is_folder(std::string const& path) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

std::shared_ptr<RoutinesState> init(Environment environment) {
    auto state = std::make_shared<RoutinesState>();
    state->environment = std::move(environment);
    state->routines = load(state->environment);
    // Not written back: the file keeps the unfinished run until the next change.
    auto started = now(*state);
    for (auto& routine : state->routines) {
        if (!is_running(routine)) continue;
        auto& run = routine.runs.front();
        run.finished_at = started;
        run.status = INTERRUPTED;
        run.error = std::string(INTERRUPTED_ERROR);
    }
    return state;
}

RoutineView to_view(Routine const& routine) {
    RoutineView view;
    static_cast<Routine&>(view) = routine;
    view.next_run = next_run(routine);
    return view;
}

std::vector<RoutineView> list(RoutinesState& state) {
    std::lock_guard lock(state.mutex);
    std::vector<RoutineView> views;
    views.reserve(state.routines.size());
    for (auto const& routine : state.routines) views.push_back(to_view(routine));
    return views;
}

Result<RoutineView> save_routine(RoutinesState& state, Routine routine) {
    if (base::trim(routine.name).empty() || base::trim(routine.prompt).empty()) return fail(std::string(NEEDS_NAME_AND_PROMPT));
    if (!is_folder(routine.project)) return fail(std::string(NO_SUCH_FOLDER) + routine.project);
    Routine stored;
    Status saved;
    {
        std::lock_guard lock(state.mutex);
        Routine* existing = routine.id.empty() ? nullptr : find(state, routine.id);
        if (existing) {
            routine.runs = std::move(existing->runs);
            routine.created_at = existing->created_at;
            *existing = std::move(routine);
            stored = *existing;
        } else {
            routine.id = base::new_id();
            routine.created_at = now(state);
            routine.runs.clear();
            state.routines.push_back(std::move(routine));
            stored = state.routines.back();
        }
        saved = save(state);
    }
    // Announced even when the file was not written: the list the scheduler and the phone read did change.
    announce(state);
    if (!saved) return fail(saved.error());
    return to_view(stored);
}

Status delete_routine(RoutinesState& state, std::string const& id) {
    Status saved;
    {
        std::lock_guard lock(state.mutex);
        std::erase_if(state.routines, [&](Routine const& routine) { return routine.id == id; });
        saved = save(state);
    }
    announce(state);
    return saved;
}

Status set_enabled(RoutinesState& state, std::string const& id, bool enabled) {
    Status saved;
    {
        std::lock_guard lock(state.mutex);
        if (auto* routine = find(state, id)) {
            routine->enabled = enabled;
            // A routine that never ran counts its schedule from the moment it is switched on.
            if (enabled && routine->runs.empty()) routine->created_at = now(state);
        }
        saved = save(state);
    }
    announce(state);
    return saved;
}

Status start_run(std::shared_ptr<RoutinesState> const& state, std::string const& id, RunTrigger trigger) {
    auto run_id = base::new_id();
    Routine copy;
    {
        std::lock_guard lock(state->mutex);
        auto* routine = find(*state, id);
        if (!routine) return fail(std::string(NO_SUCH_ROUTINE));
        if (is_running(*routine)) return fail(std::string(ALREADY_RUNNING));
        RoutineRun run;
        run.id = run_id;
        run.started_at = now(*state);
        run.status = RUNNING;
        run.manual = trigger == RunTrigger::manual;
        routine->runs.insert(routine->runs.begin(), std::move(run));
        if (routine->runs.size() > MAX_RUNS) routine->runs.resize(MAX_RUNS);
        copy = *routine;
        save_quietly(*state);
    }
    announce(*state);
    if (state->environment.launch) state->environment.launch(state, std::move(copy), std::move(run_id));
    return {};
}

namespace {

// Changes one run under the lock; the file is rewritten and the change announced even when it is gone.
template <class Change>
void update_run(RoutinesState& state, std::string const& routine_id, std::string const& run_id, Change&& change) {
    {
        std::lock_guard lock(state.mutex);
        if (auto* routine = find(state, routine_id)) {
            auto run = std::find_if(routine->runs.begin(), routine->runs.end(),
                                    [&](RoutineRun const& r) { return r.id == run_id; });
            if (run != routine->runs.end()) change(*run);
        }
        save_quietly(state);
    }
    announce(state);
}

} // namespace

void finish_run(RoutinesState& state, std::string const& routine_id, std::string const& run_id, RunOutcome const& outcome) {
    update_run(state, routine_id, run_id, [&](RoutineRun& run) {
        run.finished_at = now(state);
        run.status = outcome.status;
        run.summary = outcome.summary;
        run.error = outcome.error;
    });
}

void record_session(RoutinesState& state, std::string const& routine_id, std::string const& run_id,
                    std::string const& session_id) {
    update_run(state, routine_id, run_id, [&](RoutineRun& run) { run.session_id = session_id; });
}

void mark_waiting(RoutinesState& state, std::string const& routine_id, std::string const& run_id) {
    update_run(state, routine_id, run_id, [](RoutineRun& run) { run.status = WAITING; });
}

} // namespace routines
