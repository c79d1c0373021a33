// Routine runs against the real opencode and the fake LLM's instant answer: start to recorded finish of
// a manual run (bounded by the 5 s status poll and, when the agent is idle before the first poll, the 20 s
// grace), beside a direct client that sends the same prompt_async and waits for opencode's own
// "session.idle" event on /event, the floor the polling adds to. Then one scheduler pass over 500 routines
// (the lock held while the due ids are collected) beside a plain copy of the same routines under the lock.
// Usage: bench_routine_run <build folder> <repository folder> [runs]

#include "opencode_common.h"
#include "side_by_side.h"

#include "fetch/fetch.h"
#include "proc/proc.h"
#include "routines/routines.h"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <poll.h>
#include <unistd.h>

#include <atomic>

namespace {

using namespace std::chrono_literals;
constexpr std::string_view NAME = "routine_run";

std::string first_line(proc::Process const& child, std::chrono::milliseconds limit) {
    std::string text;
    auto deadline = bench::Clock::now() + limit;
    while (text.find('\n') == std::string::npos && bench::Clock::now() < deadline) {
        pollfd wanted{child.stdout_fd(), POLLIN, 0};
        if (::poll(&wanted, 1, 200) <= 0) continue;
        char buffer[512];
        auto n = ::read(child.stdout_fd(), buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text.substr(0, text.find('\n'));
}

nlohmann::json prompt_body() {
    return {{"parts", nlohmann::json::array({{{"type", "text"}, {"text", "hola"}}})},
            {"model", {{"providerID", "opencode-go"}, {"modelID", "fake-model"}}}};
}

// A manual run through the store and the executor, until its finish is recorded.
Result<double> ours(std::shared_ptr<routines::RoutinesState> const& state, std::string const& id) {
    auto start = bench::Clock::now();
    if (auto started = routines::start_run(state, id, routines::RunTrigger::manual); !started) return fail(started.error());
    for (;;) {
        auto run = routines::list(*state).front().runs.front();
        if (run.finished_at) {
            if (run.status != "ok") return fail(fmt::format("run {}: {}", run.status, run.error.value_or("")));
            return bench::ms_between(start, bench::Clock::now());
        }
        if (bench::Clock::now() - start > 5min) return fail("the run did not end");
        std::this_thread::sleep_for(2ms);
    }
}

// The same prompt sent directly, waiting for the session's idle event.
Result<double> direct(opencode::ServerInfo const& server, std::string const& project) {
    auto client = opencode::client(server, project);
    auto session = opencode::post_json(client, "/session", nlohmann::json{{"title", "bench"}});
    if (!session) return fail(session.error());
    auto id = (*session)["id"].get<std::string>();
    std::atomic<bool> subscribed{false};
    std::atomic<bool> idle{false};
    std::thread events([&] {
        fetch::Request request;
        request.url = server.url + opencode::with_directory("/event", project);
        request.headers.push_back({"Authorization", opencode::basic_auth(server)});
        request.timeout = 5min;
        std::string buffer;
        (void)fetch::stream(
            request, [&](int, std::vector<fetch::Header> const&) { return subscribed = true; },
            [&](std::string_view piece) {
                buffer += piece;
                for (std::size_t end; (end = buffer.find('\n')) != std::string::npos; buffer.erase(0, end + 1)) {
                    auto line = std::string_view(buffer).substr(0, end);
                    if (line.find("\"session.idle\"") != std::string_view::npos && line.find(id) != std::string_view::npos) {
                        idle = true;
                        return false;
                    }
                }
                return true;
            });
    });
    while (!subscribed) std::this_thread::sleep_for(1ms);
    auto start = bench::Clock::now();
    auto sent = opencode::post_json(client, "/session/" + id + "/prompt_async", prompt_body());
    events.join();
    if (!sent) return fail(sent.error());
    if (!idle) return fail("no idle event");
    return bench::ms_between(start, bench::Clock::now());
}

routines::Routine many(int i, std::string const& project, std::int64_t now) {
    routines::Routine r;
    r.id = fmt::format("{:032x}", i);
    r.name = fmt::format("Rutina {}", i);
    r.project = project;
    r.prompt = "resumí los cambios del día y avisame si algo falló";
    if (i % 3 == 0) r.schedule = routines::Interval{static_cast<std::uint32_t>(1 + i % 24)};
    else if (i % 3 == 1) r.schedule = routines::Daily{fmt::format("{:02}:{:02}", i % 24, i % 60)};
    else r.schedule = routines::Weekly{{0, 2, 4}, "07:30"};
    r.created_at = now - 86'400'000;
    for (int k = 0; k < 20; ++k) {
        routines::RoutineRun run;
        run.id = fmt::format("{:016x}{:016x}", i, k);
        run.started_at = now - (k + 1) * 3'600'000;
        run.finished_at = run.started_at + 60'000;
        run.status = "ok";
        run.summary = "Todo en orden: tres cambios revisados, ninguna prueba rota.";
        r.runs.push_back(run);
    }
    return r;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) bench::fail_side(NAME, "usage: bench_routine_run <build folder> <repository folder> [runs]");
    int runs = argc > 3 ? std::atoi(argv[3]) : 20;
    auto root = bench::private_home();
    auto build = bench::absolute(argv[1]);
    auto repository = bench::absolute(argv[2]);
    auto node = proc::find_program("node");
    if (!node) bench::fail_side(NAME, "node not found");
    auto config = root / "XDG_CONFIG_HOME" / "opencode" / "opencode.json";
    auto fake = proc::Process::spawn({.program = *node, .args = {repository + "/tests/fixtures/fake_llm.mjs", "--opencode-json",
                                                                  config.string(), "--provider-id", "opencode-go"}});
    if (!fake) bench::fail_side(NAME, fake.error());
    auto line = first_line(**fake, 30s);
    if (!line.starts_with("fake-llm ")) bench::fail_side(NAME, "the fake LLM did not start");
    for (auto const* flag : {"OPENCODE_DISABLE_MODELS_FETCH", "OPENCODE_DISABLE_AUTOUPDATE", "OPENCODE_DISABLE_LSP_DOWNLOAD",
                             "OPENCODE_DISABLE_DEFAULT_PLUGINS", "OPENCODE_DISABLE_SHARE", "OPENCODE_DISABLE_CLAUDE_CODE",
                             "OPENCODE_DISABLE_EXTERNAL_SKILLS"})
        setenv(flag, "1", 1);
    setenv("npm_config_registry", ("http://127.0.0.1:" + line.substr(line.rfind(':') + 1) + "/npm/").c_str(), 1);

    bench::App app;
    auto server = core::ensure_server(app.handle(), build);
    if (!server) bench::fail_side(NAME, server.error());
    if (!bench::poll_until_ready(*server)) bench::fail_side(NAME, "opencode did not answer");
    auto project = root / "project";
    std::filesystem::create_directories(project);
    std::filesystem::create_directories(root / "app");

    routines::Environment environment;
    environment.app_file = [&](std::string_view name) { return (root / "app" / name).string(); };
    environment.ensure_server = [&] { return core::ensure_server(app.handle(), build); };
    environment.launch = routines::launch_thread;
    auto state = routines::init(environment);
    routines::Routine draft;
    draft.name = "Bench";
    draft.project = project.string();
    draft.prompt = "hola";
    draft.schedule = routines::Interval{24};
    draft.model = routines::ModelRef{"opencode-go", "fake-model"};
    auto saved = routines::save_routine(*state, draft);
    if (!saved) bench::fail_side(NAME, saved.error());

    auto rounds = bench::alternate(NAME, [&] { return ours(state, saved->id); }, [&] { return direct(*server, project.string()); },
                                   runs);
    double mean = 0;
    for (auto value : rounds.ours) mean += value;
    mean /= std::max<std::size_t>(rounds.ours.size(), 1);
    fmt::print("routine run, start to recorded finish: ours median {:.0f} ms (mean {:.0f} ms), direct prompt_async to "
               "idle event {:.0f} ms, {}\n",
               rounds.ours_median(), mean, rounds.peer_median(), bench::ratio_text(rounds));

    // One scheduler pass over 500 routines with 20 runs each.
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    {
        std::lock_guard lock(state->mutex);
        state->routines.clear();
        for (int i = 0; i < 500; ++i) state->routines.push_back(many(i, project.string(), now));
    }
    std::size_t due = 0;
    std::size_t copied = 0;
    auto pass = [&](auto&& body) -> Result<double> {
        constexpr int REPEAT = 20;
        auto start = bench::Clock::now();
        for (int i = 0; i < REPEAT; ++i) {
            std::lock_guard lock(state->mutex);
            body();
        }
        return bench::ms_between(start, bench::Clock::now()) * 1000 / REPEAT;
    };
    auto lock_rounds = bench::alternate(
        NAME, [&] { return pass([&] { due = routines::due_ids(state->routines, now).size(); }); },
        [&] {
            return pass([&] {
                auto copy = state->routines;
                copied += copy.size();
            });
        });
    fmt::print("scheduler pass over 500 routines, lock held: ours {:.0f} us, plain copy under the lock {:.0f} us, {}, due {}\n",
               lock_rounds.ours_median(), lock_rounds.peer_median(), bench::ratio_text(lock_rounds), due);
    if (copied == 0) bench::fail_side(NAME, "nothing copied");
    core::stop_server(app.handle());
    std::filesystem::remove_all(root);
    return 0;
}
