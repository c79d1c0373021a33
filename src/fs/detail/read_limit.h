#pragma once

#include <expected>
#include <string>
#include <sys/stat.h>

namespace fs::detail {

struct ReadError {
    std::string cause;      // the system's text
    bool metadata = false;  // fstat of the open file failed
    bool too_big = false;   // more than the limit (the file grew since its size was read)
    std::uint64_t size = 0; // bytes seen when too_big
};

// Reads a regular file whole, never more than limit + 1 bytes, without ever blocking on a FIFO or
// device: opened non-blocking, fstat-checked, then read. `status` receives the open file's status.
std::expected<std::string, ReadError> read_limited(std::string const& path, std::uint64_t limit, struct stat* status);

} // namespace fs::detail
