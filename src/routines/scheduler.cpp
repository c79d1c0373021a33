// The scheduler thread: every pass starts the routines that are due as scheduled runs.
#include "routines/routines.h"

#include "base/log.h"

#include <thread>

namespace routines {

std::vector<std::string> due_ids(std::vector<Routine> const& routines, std::int64_t now) {
    std::vector<std::string> ids;
    for (auto const& routine : routines) {
        if (!routine.enabled) continue;
        if (!routine.runs.empty() && !routine.runs.front().finished_at) continue;
        auto next = next_run(routine);
        if (next && *next <= now) ids.push_back(routine.id);
    }
    return ids;
}

void tick(std::shared_ptr<RoutinesState> const& state) {
    auto now = state->environment.clock.utc_ms();
    std::vector<std::string> ids;
    {
        std::lock_guard lock(state->mutex);
        ids = due_ids(state->routines, now);
    }
    // Between the two locks a command may have deleted or started the routine.
    for (auto const& id : ids) {
        if (auto started = start_run(state, id, RunTrigger::schedule); !started)
            logging::warn(logging::Target::ROUTINES, "[rutinas] no se pudo lanzar {}: {}", id, started.error());
    }
}

void scheduler_loop(std::shared_ptr<RoutinesState> state) {
    for (;;) {
        state->environment.clock.sleep(SCHEDULER_INTERVAL);
        tick(state);
    }
}

void start_scheduler(std::shared_ptr<RoutinesState> const& state) {
    std::thread(scheduler_loop, state).detach();
}

} // namespace routines
