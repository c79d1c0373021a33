// git's porcelain v1 -z status as the program reads it: any bytes give a bounded record, never a crash.
#include "git/git.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    auto const status = git::parse_status(text);
    if (status.entries.size() > git::MAX_STATUS_ENTRIES) __builtin_trap();
    for (auto const& entry : status.entries)
        if (entry.index.size() != 1 || entry.worktree.size() != 1) __builtin_trap();
    (void)git::sum_numstat(text);
    return 0;
}
