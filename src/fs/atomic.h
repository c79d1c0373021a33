#pragma once

// The project's one way to write a whole file: settings files, the recent projects, later the file
// commands. A crash or a full disk never leaves half a file behind.

#include "base/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace fs {

// Settings files hold tokens and keys: readable by their owner only.
inline constexpr mode_t SETTINGS_MODE = 0600;

// Replaces `path` with `content`: a temporary file in the same folder is written, flushed to disk
// (fsync checked) and renamed over `path`, then the folder is flushed. The file gets exactly `mode`,
// whatever the umask. On failure the temporary file is removed, `path` keeps its old content, and the
// error reads "no se pudo escribir {path}: {system text}".
Status replace_file(std::string const& path, std::string_view content, mode_t mode);

// The temporary file replace_file writes `name` through, beside it: ".<name>.tmp-<writer>-<count>", the
// writer being the writing process and the count unique within it.
std::string temporary_name(std::string_view name, pid_t writer, unsigned count);
// The writer's pid when `file_name` has exactly that form (a name of at least one character, then decimal
// digits, "-" and decimal digits), 0 when its number is too large for any process; none for any other name.
std::optional<pid_t> temporary_writer(std::string_view file_name);

struct Leftovers {
    std::vector<std::string> removed; // file names
    // "no se pudo borrar {path}: {system text}" or "no se pudo leer {folder}: {system text}"
    std::vector<std::string> failures;
};

// Removes the temporary files that writes killed half-way left in `folder` (not below it): regular files
// named by temporary_name whose writer is not another running process, which may be writing them now. This
// process's own pid counts as gone, since it may be an earlier process's (a restarted container): call it
// before this process writes a settings file there. A missing folder has none.
Leftovers remove_leftover_temporaries(std::string const& folder);

// Removes a settings file so that the next start finds none, then flushes the folder; a missing file is
// already removed. Fails with "no se pudo borrar {path}: {system text}".
Status remove_settings(std::string const& path);

// The settings files are a few KiB; this much is certainly something else.
inline constexpr std::uint64_t SETTINGS_FILE_LIMIT = std::uint64_t{64} << 20;

// The whole content of a settings file; none when it is missing, not a regular file (a FIFO in its
// place never blocks the read), unreadable or over SETTINGS_FILE_LIMIT.
std::optional<std::string> read_settings(std::string const& path);

// Renames a file that failed to parse to "<name>.broken-<milliseconds since the epoch>" (with "-2",
// "-3", ... when that name is taken) so defaults can be used without losing it; the kept file is made
// readable by its owner only, as it may hold a secret. Answers the new path;
// fails with "no se pudo apartar {path}: {system text}".
Result<std::string> keep_aside(std::string const& path);

} // namespace fs
