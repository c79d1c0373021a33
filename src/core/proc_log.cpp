#include "core/proc_log.h"

#include "proc/describe.h"
#include "proc/proc.h"

#include <mutex>

namespace core {

void attach_proc_log(framework::AppHandle app) {
    static std::once_flag attached;
    std::call_once(attached, [app] {
        proc::set_log_sink([app](proc::ProcLogEntry const& entry) { app.emit("proc://log", json::write(entry)); });
    });
}

} // namespace core
