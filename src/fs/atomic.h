#pragma once

// The project's one way to write a whole file: settings files, the recent projects, later the file
// commands. A crash or a full disk never leaves half a file behind.

#include "base/result.h"

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace fs {

// Settings files hold tokens and keys: readable by their owner only.
inline constexpr mode_t SETTINGS_MODE = 0600;

// Replaces `path` with `content`: a temporary file in the same folder is written, flushed to disk
// (fsync checked) and renamed over `path`, then the folder is flushed. The file gets exactly `mode`,
// whatever the umask. On failure the temporary file is removed, `path` keeps its old content, and the
// error reads "no se pudo escribir {path}: {system text}".
Status replace_file(std::string const& path, std::string_view content, mode_t mode);

// The whole content of a settings file; none when it is missing or can't be read.
std::optional<std::string> read_settings(std::string const& path);

// Renames a file that failed to parse to "<name>.broken-<milliseconds since the epoch>" (with "-2",
// "-3", ... when that name is taken) so defaults can be used without losing it; the kept file is made
// readable by its owner only, as it may hold a secret. Answers the new path;
// fails with "no se pudo apartar {path}: {system text}".
Result<std::string> keep_aside(std::string const& path);

} // namespace fs
