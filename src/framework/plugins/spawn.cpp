#include "framework/command.h"
#include "framework/plugins/options.h"
#include "framework/plugins/plugins.h"
#include "json/json.h"
#include "proc/proc.h"

#include <fmt/core.h>

#include <chrono>
#include <map>
#include <mutex>

namespace framework::plugins {
namespace {

// execute has no time limit of its own in the page's API; a day stands for "until it ends".
constexpr std::chrono::hours EXECUTE_LIMIT{24};

struct Children {
    std::mutex mutex;
    std::map<pid_t, std::unique_ptr<proc::Supervised>> running;
};

Result<proc::SpawnOptions> spawn_options(CommandCall const& call) {
    proc::SpawnOptions options;
    auto program = call.arg<std::string>("program");
    if (!program) return fail(program.error());
    options.program = std::move(*program);
    options.pipe_stdin = true; // the page may write to it (stdin_write)
    auto args = call.optional_arg<std::vector<std::string>>("args");
    if (!args) return fail(args.error());
    if (*args) options.args = std::move(**args);
    auto found = call.args().is_object() ? call.args().find("options") : call.args().end();
    if (found == call.args().end() || found->is_null()) return options;
    auto cwd = detail::option<std::string>(call, *found, "cwd");
    if (!cwd) return fail(cwd.error());
    options.cwd = std::move(*cwd);
    auto env = detail::option<std::map<std::string, std::string>>(call, *found, "env");
    if (!env) return fail(env.error());
    if (*env) options.env.assign((*env)->begin(), (*env)->end());
    auto clear = detail::option<bool>(call, *found, "clearEnv");
    if (!clear) return fail(clear.error());
    options.inherit_env = !clear->value_or(false);
    return options;
}

Answer exit_answer(proc::Exit const& exit) {
    Answer answer = Answer::object();
    answer["code"] = exit.code ? Answer(*exit.code) : Answer();
    answer["signal"] = exit.signal ? Answer(*exit.signal) : Answer();
    return answer;
}

} // namespace

// A thin page-shaped face over src/proc; the core uses proc directly.
void register_spawn(Builder& builder) {
    auto children = std::make_shared<Children>();
    builder.plugin_operation("shell", "execute", [](CommandCall const& call, Responder r) {
        auto options = spawn_options(call);
        if (!options) return r.reject(options.error());
        proc::run_blocking([options = std::move(*options), r]() mutable {
            auto captured = proc::capture(std::move(options), std::nullopt, EXECUTE_LIMIT);
            if (!captured) return r.reject(captured.error());
            auto answer = exit_answer(captured->exit);
            answer["stdout"] = captured->out;
            answer["stderr"] = captured->err;
            r.resolve(answer);
        });
    });
    builder.plugin_operation("shell", "spawn", [children](CommandCall const& call, Responder r) {
        auto options = spawn_options(call);
        if (!options) return r.reject(options.error());
        auto channel = call.channel("onEvent");
        if (!channel) return r.reject(channel.error());
        auto pid = std::make_shared<pid_t>(0);
        auto on_output = [children, pid, channel = *channel](proc::OutputEvent const& event) {
            using Kind = proc::OutputEvent::Kind;
            Answer message = Answer::object();
            switch (event.kind) {
            case Kind::stdout_line: message["event"] = "Stdout"; message["payload"] = event.line; break;
            case Kind::stderr_line: message["event"] = "Stderr"; message["payload"] = event.line; break;
            case Kind::terminated: message["event"] = "Terminated"; message["payload"] = exit_answer(event.exit); break;
            }
            channel.send(message);
            if (event.kind != Kind::terminated) return;
            // The reader thread may not destroy its own Supervised: another thread lets it go, after the
            // lock shows that the start below has stored it.
            proc::run_blocking([children, pid] {
                std::unique_ptr<proc::Supervised> done;
                std::lock_guard lock(children->mutex);
                if (auto it = children->running.find(*pid); it != children->running.end()) {
                    done = std::move(it->second);
                    children->running.erase(it);
                }
            });
        };
        std::lock_guard lock(children->mutex);
        auto started = proc::Supervised::start(*options, std::move(on_output));
        if (!started) return r.reject(started.error());
        *pid = (*started)->pid();
        children->running[*pid] = std::move(*started);
        r.resolve(*pid);
    });
    builder.plugin_operation("shell", "kill", [children](CommandCall const& call, Responder r) {
        auto pid = call.arg<pid_t>("pid");
        if (!pid) return r.reject(pid.error());
        std::lock_guard lock(children->mutex);
        auto it = children->running.find(*pid);
        if (it == children->running.end()) return r.reject(fmt::format("No hay un proceso {} iniciado acá", *pid));
        it->second->kill();
        r.resolve(nullptr);
    });
    builder.plugin_operation("shell", "stdin_write", [children](CommandCall const& call, Responder r) {
        auto pid = call.arg<pid_t>("pid");
        if (!pid) return r.reject(pid.error());
        // The page sends text, or bytes as a list of numbers.
        auto buffer = call.arg<nlohmann::json>("buffer");
        if (!buffer) return r.reject(buffer.error());
        std::string data;
        if (buffer->is_string()) {
            data = buffer->get<std::string>();
        } else {
            auto bytes = call.arg<std::vector<std::uint8_t>>("buffer");
            if (!bytes) return r.reject(bytes.error());
            data.assign(bytes->begin(), bytes->end());
        }
        std::lock_guard lock(children->mutex);
        auto it = children->running.find(*pid);
        if (it == children->running.end()) return r.reject(fmt::format("No hay un proceso {} iniciado acá", *pid));
        if (auto written = it->second->write_stdin(data); !written) {
            return r.reject(fmt::format("El proceso {} no recibe entrada: {}", *pid, written.error()));
        }
        r.resolve(nullptr);
    });
}

} // namespace framework::plugins
