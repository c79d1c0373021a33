// Runs git::ignore_add once, so a test can run it as an unprivileged user (root writes anywhere).
// Prints one "ran <git arguments>" line per logged git run, then "ok" or "error: <text>".
#include "git/git.h"
#include "proc/proc.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    proc::set_log_sink([](proc::ProcLogEntry const& entry) {
        std::string line = "ran";
        for (auto const& arg : entry.args) line += " " + arg;
        std::printf("%s\n", line.c_str());
    });
    std::vector<std::string> patterns(argv + 2, argv + argc);
    auto added = git::ignore_add(argv[1], patterns);
    if (added) std::printf("ok\n");
    else std::printf("error: %s\n", added.error().c_str());
    return 0;
}
