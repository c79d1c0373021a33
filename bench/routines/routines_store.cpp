// routines_list over 200 routines × 20 runs (200 next runs in a zone that changes its clocks) and one full
// save of that list, beside `jq .` parsing and pretty-writing the same routines.json, alternating rounds.

#include "routines/routines.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One `jq .` of the file, its output discarded; exits the benchmark with jq's failure.
double jq_once(std::string const& file) {
    auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        execlp("jq", "jq", ".", file.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "routines_store: jq . failed (status %d)\n", status);
        std::exit(1);
    }
    return ms_since(start);
}

} // namespace

int main() {
    setenv("TZ", "Europe/Madrid", 1);
    tzset();
    char pattern[] = "/tmp/pm-bench-routines-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    std::filesystem::path const folder = pattern;
    routines::Environment environment;
    environment.app_file = [&](std::string_view name) { return (folder / name).string(); };
    auto state = routines::init(std::move(environment));
    for (int i = 0; i < 200; ++i) {
        routines::Routine r;
        r.id = std::to_string(i);
        r.name = "Rutina número " + std::to_string(i);
        r.project = folder.string();
        r.prompt = "Revisá los cambios de hoy y resumilos en castellano";
        r.schedule = i % 2 ? routines::Schedule(routines::Daily{"02:30"}) : routines::Schedule(routines::Weekly{{0, 2, 4}, "09:00"});
        r.model = routines::ModelRef{"opencode-go", "fake-model"};
        r.created_at = 1'774'000'000'000;
        for (int k = 0; k < 20; ++k)
            r.runs.push_back({std::to_string(k), 1'774'000'000'000 + k * 3'600'000, 1'774'000'000'000 + k * 3'600'000 + 60'000,
                              "ses_" + std::to_string(k), "ok", std::string(300, 'x'), std::nullopt, k % 3 == 0});
        state->routines.push_back(std::move(r));
    }
    auto const file = (folder / "routines.json").string();
    routines::set_enabled(*state, "none", true); // writes the file once

    constexpr int ROUNDS = 7;
    std::vector<double> lists, saves, jqs, ratios;
    std::size_t listed = 0;
    for (int round = -1; round < ROUNDS; ++round) {
        std::vector<double> list_round, save_round;
        for (int i = 0; i < 200; ++i) {
            auto start = Clock::now();
            listed = routines::list(*state).size();
            list_round.push_back(ms_since(start));
        }
        for (int i = 0; i < 50; ++i) {
            auto start = Clock::now();
            routines::set_enabled(*state, "none", true);
            save_round.push_back(ms_since(start));
        }
        double jq = jq_once(file);
        if (round < 0) continue; // warm-up of both sides
        lists.push_back(median(list_round));
        saves.push_back(median(save_round));
        jqs.push_back(jq);
        ratios.push_back(median(save_round) / jq);
    }
    std::printf("routines_list (200 routines, 4000 runs): median %.3f ms; routines.json save: median %.3f ms; "
                "jq . of the same %zu-byte file: median %.3f ms; save/jq median ratio %.2f (%d rounds), listed %zu = 200\n",
                median(lists), median(saves), static_cast<std::size_t>(std::filesystem::file_size(file)), median(jqs),
                median(ratios), ROUNDS, listed);
    std::filesystem::remove_all(folder);
    return listed == 200 ? 0 : 1;
}
