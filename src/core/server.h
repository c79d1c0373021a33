#pragma once

// opencode as the program's side process: started on first need on a free loopback port with a fresh
// password, its output forwarded to the log, and started anew on the next need once it has ended.

#include "base/result.h"
#include "framework/app.h"
#include "opencode/opencode.h"
#include "proc/proc.h"

#include <cstdint>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace core {

// A value behind its own mutex; the lock is never held across a call to the outside.
template <class T>
class Slot {
public:
    // Runs `action` on the value under the lock.
    template <class Action>
    auto with(Action&& action) {
        std::lock_guard lock(m_mutex);
        return action(m_value);
    }

private:
    std::mutex m_mutex;
    T m_value{};
};

// The managed state of the opencode server. Each slot has its own lock. `ensure_server` holds `server`
// for the whole start and takes `child` inside it; `worktree` only after `server` is released. The
// output task and the exit handler take `child` and `server` one after the other, never together.
struct RunningChild {
    std::uint64_t start = 0; // which start made it, so an old process's end never clears a newer one
    std::unique_ptr<proc::Supervised> process;
};

struct ServerState {
    Slot<std::optional<std::string>> worktree;
    Slot<RunningChild> child;
    // Held across a whole start, so it is a plain mutex and value rather than a Slot.
    std::mutex server_mutex;
    std::optional<opencode::ServerInfo> server;
};

// The four places, in order, where opencode may lie beside the program (its folder is the parent of
// /proc/self/exe).
std::vector<std::string> opencode_candidates(std::string const& program_folder);

// Where the program lies: the parent folder of /proc/self/exe. Fails with "current_exe falló: {}" or
// "no se pudo resolver la carpeta del exe".
Result<std::string> program_folder();

// The running server's record, starting opencode first when none runs; concurrent callers share one
// start. The record's worktree is the current project folder (the first existing recent project when
// none was chosen, else ""). Fails, with nothing stored, with "no hay puertos libres: {}",
// "current_exe falló: {}", "no se pudo resolver la carpeta del exe",
// "no encontré el binario de opencode junto al exe: [...]" or "no se pudo iniciar opencode: {}".
// Blocking; any thread.
Result<opencode::ServerInfo> ensure_server(framework::AppHandle app);
// The same with the folder the candidates are looked up in given (tests).
Result<opencode::ServerInfo> ensure_server(framework::AppHandle app, Result<std::string> const& program_folder);

// Body of `set_server_worktree`: "la carpeta no existe: {}" unless `path` is an existing folder;
// otherwise remembers it as the newest project, makes it the worktree and answers ensure_server.
Result<opencode::ServerInfo> set_server_worktree(framework::AppHandle app, std::string const& path);

// Takes the child out of its slot and kills its whole process group (the exit handler's first step).
void stop_server(framework::AppHandle app);

} // namespace core
