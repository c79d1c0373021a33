#include "core/core.h"

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    int code = core::run(argc, argv);
    std::fflush(nullptr);
    // Detached worker threads may still run; ending here avoids racing their static destructors.
    _exit(code);
}
