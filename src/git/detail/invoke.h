#pragma once

#include "base/result.h"
#include "proc/proc.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace git::detail {

// query_git with literal pathspecs: the paths after "--" are never read as magic or wildcards.
Result<std::string> query_git_literal(std::string const& folder, std::vector<std::string> args);

// The query_git command line, its standard output read as it comes (proc::Reader, quiet).
Result<std::unique_ptr<proc::Reader>> stream_git(std::string const& folder, std::vector<std::string> args);

// query_git reading only the start of git's output: past `bytes` git is stopped and the answer is what
// was read by then (more than `bytes`).
Result<std::string> query_git_start(std::string const& folder, std::vector<std::string> args, std::size_t bytes);

// probe_git with `input` on git's standard input.
Result<proc::Answer> probe_git_input(std::string const& folder, std::vector<std::string> args, std::string input, int no_exit);

// probe_git_input for an output that opens with a line telling the size of the rest (`cat-file --batch`),
// which is then read straight into a buffer of that size (proc::ProcRequest::size_line).
Result<proc::Answer> probe_git_sized(std::string const& folder, std::vector<std::string> args, std::string input, int no_exit,
                                     std::function<std::optional<std::size_t>(std::string_view)> size_line);

// The same command line as query_git, its standard output as bytes (proc::run_bytes: only failures
// logged); with a limit, past its bytes git is stopped and the answer is its `too_large` text.
Result<std::string> query_git_bytes(std::string const& folder, std::vector<std::string> args,
                                    std::optional<proc::OutputLimit> limit = {});

} // namespace git::detail
