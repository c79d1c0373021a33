// Starts one watcher and prints the outcome, so tests can run it where inotify limits are set low
// (a user namespace of its own). Usage: pm-watch-probe <root>

#include "watch/watch.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    watch::WatchState state;
    auto started = watch::start(state, argv[1], [](watch::FsChange const&) {});
    if (started) std::printf("ok\n");
    else std::printf("error %s\n", started.error().c_str());
    watch::stop(state);
    return 0;
}
