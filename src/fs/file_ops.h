#pragma once

// The one file operation of a save that no real file system here fails on demand, so tests can.

#include <functional>

namespace fs {

struct FileOps {
    // Flushes a descriptor's data to disk: 0, or the errno value of the failure.
    std::function<int(int fd)> sync;
};

FileOps const& system_file_ops();

} // namespace fs
