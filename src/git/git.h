#pragma once

// git as hidden child processes: the wrappers every git command goes through, the working-tree
// status, staging, commits, stashes and ignore rules. Every run goes through proc::run, so it is
// reported in the process log; failures answer the runner's texts unchanged.

#include "base/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace git {

// One changed path of the working tree.
struct StatusEntry {
    std::string path;                // relative to the top folder, "/" separators; an untracked folder ends in "/"
    std::optional<std::string> orig; // the source of a rename or copy
    std::string index;               // git's letter for the index side (X)
    std::string worktree;            // git's letter for the working-tree side (Y)
};

struct GitStatus {
    std::string branch;              // "HEAD" when detached; empty when git sent no branch header
    bool detached = false;
    std::optional<std::string> upstream;
    bool gone = false;
    std::uint32_t ahead = 0;
    std::uint32_t behind = 0;
    std::vector<StatusEntry> entries; // at most MAX_STATUS_ENTRIES, in git's order
    bool truncated = false;
    std::uint64_t staged_added = 0;
    std::uint64_t staged_removed = 0;
    std::uint64_t unstaged_added = 0; // untracked files' lines included
    std::uint64_t unstaged_removed = 0;
};

inline constexpr std::size_t MAX_STATUS_ENTRIES = 5000;

// --- the wrappers: git's own options first ("-c core.quotepath=false -c color.ui=false") ---

// A logged run. Answers git's standard output or the runner's error text.
Result<std::string> run_git(std::string const& folder, std::vector<std::string> args);
// The same command line, quiet: only a failure is logged.
Result<std::string> query_git(std::string const& folder, std::vector<std::string> args);
// A logged run with `input` on standard input and only "-c core.quotepath=false" in front.
Result<std::string> run_git_stdin(std::string const& folder, std::vector<std::string> args, std::string input);
// Hands `paths` to git on standard input, NUL-terminated, never on the command line, read as literal
// paths (no pathspec magic or wildcards). An empty list runs nothing and succeeds.
Status run_git_pathspec(std::string const& folder, std::vector<std::string> args, std::vector<std::string> const& paths);

// --- status ---

// The branch header, entries and line counts of the folder's working tree. Fails only when the
// status query itself fails; the numstat queries and the file reads fail silently.
Result<GitStatus> status(std::string const& folder);
// The branch header and entries of `git status --porcelain=v1 -z -b` output.
GitStatus parse_status(std::string_view porcelain);
// The sums of the first two columns of numstat output (added, removed); never fails.
std::pair<std::uint64_t, std::uint64_t> sum_numstat(std::string_view text);

// --- root and diff ---

// The repository's top folder, trimmed ("/" separators, as on Linux git prints them).
Result<std::string> root(std::string const& folder);
// git's unified diff of one file: its unstaged changes, or its staged ones.
Result<std::string> diff_file(std::string const& worktree, std::string const& file, bool staged);

// --- staging ---

Status stage(std::string const& folder, std::vector<std::string> const& files);
Status stage_all(std::string const& folder);
// Out of the index again; in a repository without commits by "rm --cached".
Status unstage(std::string const& folder, std::vector<std::string> const& files);
Status unstage_all(std::string const& folder);
// Restores `tracked` from the index, then sends `untracked` (relative to the folder) to the trash in one
// batch. Refuses the whole request first with "ruta fuera del repositorio: {}" when an untracked entry
// could reach outside the folder or into ".git"; entries that no longer exist are dropped.
Status discard(std::string const& folder, std::vector<std::string> const& tracked,
               std::vector<std::string> const& untracked);
Status apply_patch(std::string const& folder, std::string const& patch, bool cached, bool reverse);

// --- commit, stash and ignore rules ---

inline constexpr std::string_view DEFAULT_STASH_MESSAGE = "pellmorane";

// Answers the full hash of the new HEAD; "no hay nada en el commit: agregá archivos primero" when
// nothing is staged and not amending.
Result<std::string> commit(std::string const& folder, std::string const& message, bool amend);
// Answers git's standard output of the stash run.
Result<std::string> stash(std::string const& folder, bool pop, std::optional<std::string> const& message);
// Appends the new patterns to the folder's .gitignore, then stops tracking what they match.
// Fails with "no se pudo leer .gitignore: {}" or "no se pudo escribir .gitignore: {}" before git runs.
Status ignore_add(std::string const& folder, std::vector<std::string> const& patterns);
// False for a blank pattern and for one that equals a line of `text` (both trimmed).
bool is_new_ignore_pattern(std::string_view text, std::string_view pattern);

} // namespace git
