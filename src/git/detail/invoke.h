#pragma once

#include "base/result.h"

#include <string>
#include <vector>

namespace git::detail {

// query_git with literal pathspecs: the paths after "--" are never read as magic or wildcards.
Result<std::string> query_git_literal(std::string const& folder, std::vector<std::string> args);

// The same command line as query_git, its standard output as bytes (proc::run_bytes: only failures logged).
Result<std::string> query_git_bytes(std::string const& folder, std::vector<std::string> args);

} // namespace git::detail
