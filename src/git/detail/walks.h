#pragma once

#include "base/result.h"
#include "git/git.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace git::detail {

// One page of the history of HEAD (or of every ref), cut from a single `git log` walk kept per
// repository and kind, so that later pages cost what reading on costs rather than a new walk and sort.
// The walk reads a few pages past the furthest one asked for while the user looks at them, and is
// started anew whenever a file of the ref storage or HEAD changed since it began. Answers git's error
// text when the walk failed, or nothing when no repository was found there: the caller then runs the
// page's own query, whose error is git's.
std::optional<Result<std::vector<CommitInfo>>> walk_page(std::string const& folder, std::uint32_t limit,
                                                         std::uint32_t skip, bool all);

// The command line of a walk: the page query's without "-n" and "--skip".
std::vector<std::string> walk_args(bool all);

} // namespace git::detail
