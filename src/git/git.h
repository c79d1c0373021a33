#pragma once

// git as hidden child processes: the wrappers every git command goes through, the working-tree
// status, staging, commits, stashes and ignore rules. Every run goes through proc::run, so it is
// reported in the process log; failures answer the runner's texts unchanged.

#include "base/result.h"
#include "proc/proc.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace git {

// One changed path of the working tree; paths in the page's text form (base/path_text.h), so a name
// that is not UTF-8 still names its file.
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

// The "+N −M" figures of a working tree: what its changes add and remove, untracked files' lines included.
struct StatusLines {
    std::uint64_t staged_added = 0;
    std::uint64_t staged_removed = 0;
    std::uint64_t unstaged_added = 0;
    std::uint64_t unstaged_removed = 0;
};

// One local or remote-tracking branch.
struct BranchInfo {
    std::string name;                    // short ref name (main, origin/feature)
    std::string full;                    // refs/heads/main, refs/remotes/origin/feature
    bool remote = false;
    bool current = false;
    std::optional<std::string> upstream; // short name
    std::int64_t time = 0;               // committer date, Unix seconds; 0 when unreadable
    std::string subject;
};

// What is staged, or what a branch adds on top of a base, for a message the agent writes.
struct DiffContext {
    std::string stat;
    std::string log;
    std::string diff;     // cut at a character boundary
    bool truncated = false;
};

// Every uncommitted change against HEAD (or the empty tree), with the untracked files.
struct ChangesContext {
    std::string stat;
    std::string diff;
    std::vector<std::string> untracked; // at most MAX_UNTRACKED_LISTED, in git's order
    bool truncated = false;
};

inline constexpr std::size_t CHANGES_DIFF_LIMIT = 160'000;
inline constexpr std::size_t MESSAGE_DIFF_LIMIT = 60'000;
inline constexpr std::size_t MAX_UNTRACKED_LISTED = 200;

// One commit of the history.
struct CommitInfo {
    std::string hash;
    std::vector<std::string> parents; // first parent first
    std::string author;
    std::string email;
    std::int64_t time = 0;            // author time, Unix seconds; 0 when unreadable
    std::vector<std::string> refs;    // as git decorates with full names ("HEAD -> refs/heads/main", "tag: refs/tags/v1")
    std::string subject;
};

// One file a commit changed.
struct ChangedFile {
    std::string path;                // after the commit
    std::optional<std::string> orig; // before a rename or copy
    std::string status;              // one letter; "M" when git's field is empty
    std::int64_t additions = 0;
    std::int64_t deletions = 0;
};

struct CommitDetail {
    CommitInfo commit;
    std::string body;
    std::string parent; // the first parent, or the empty tree of the commit's format
    std::vector<ChangedFile> files;
};

// One line of a blamed file.
struct BlameLine {
    std::uint32_t line = 0;
    std::string hash;
    std::string author;
    std::string email;
    std::int64_t time = 0;
    std::string subject;
};

inline constexpr std::uint32_t DEFAULT_LOG_LIMIT = 200;
inline constexpr std::uint32_t MAX_LOG_LIMIT = 2000;
inline constexpr std::size_t MAX_PREVIEW_BYTES = 20 * 1024 * 1024;

// git's empty tree in the two object formats.
inline constexpr std::string_view EMPTY_TREE_SHA1 = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";
inline constexpr std::string_view EMPTY_TREE_SHA256 = "6ef19b41225c5369f1c104d45d8d85efa9b057b53b14b4b9b939dd74decc5321";

// --- the wrappers: git's own options first ("-c core.quotepath=false -c color.ui=false") ---

// A logged run. Answers git's standard output or the runner's error text.
Result<std::string> run_git(std::string const& folder, std::vector<std::string> args,
                            std::chrono::milliseconds timeout = proc::DEFAULT_RUN_TIMEOUT);
// The same command line, quiet: only a failure is logged.
Result<std::string> query_git(std::string const& folder, std::vector<std::string> args);
// A quiet question whose "no" is git's exit code `no_exit` (1 for rev-parse --verify --quiet, symbolic-ref
// --quiet, config --get, show-ref --verify --quiet): answers git's output, or its "no" with what git said,
// or the runner's error text. A "no" is a plain answer: it is not logged, so the output panel counts no
// error for it. `env` is added to git's environment.
Result<proc::Answer> probe_git(std::string const& folder, std::vector<std::string> args, int no_exit = 1,
                               std::vector<std::pair<std::string, std::string>> env = {});
// A logged run with `input` on standard input and only "-c core.quotepath=false" in front.
Result<std::string> run_git_stdin(std::string const& folder, std::vector<std::string> args, std::string input);
// Hands `paths` to git on standard input, NUL-terminated, never on the command line, read as literal
// paths (no pathspec magic or wildcards). An empty list runs nothing and succeeds.
Status run_git_pathspec(std::string const& folder, std::vector<std::string> args, std::vector<std::string> const& paths);

// --- status ---

// The branch header, entries and line counts of the folder's working tree. Fails only when the
// status query itself fails; the numstat queries and the file reads fail silently.
Result<GitStatus> status(std::string const& folder);
// The branch header and entries alone (the four counts left at 0): one git run, so a list is shown
// without waiting for the diffs that only feed the counts.
Result<GitStatus> status_entries(std::string const& folder);
// The counts of the folder's changes: both numstat queries at once, then the lines of the first 500
// of `untracked` (the untracked entries' paths in git's order; a folder, ending in "/", takes a place
// but counts 0). Failed queries and unreadable files count 0; an entry that is absolute or holds a "."
// or ".." component is refused with "ruta fuera del repositorio: {}" before anything runs.
Result<StatusLines> status_lines(std::string const& folder, std::vector<std::string> const& untracked);
// The branch header and entries of `git status --porcelain=v1 -z -b` output, read as bytes.
GitStatus parse_status(std::string_view porcelain);
// Lines of one file as the status counts them: each piece up to a line feed counts (a last line without
// one too); a file with a NUL byte, over 5 MiB, not a regular file, missing or unreadable counts 0.
std::uint64_t count_lines(std::string const& path);
// The lines of the first 500 untracked paths, relative to the folder (an untracked folder, ending in "/",
// takes a place but counts 0), read several files at once.
std::uint64_t untracked_lines(std::string const& folder, std::vector<std::string> const& paths);
// The paths of the untracked entries, in their order.
std::vector<std::string> untracked_paths(std::vector<StatusEntry> const& entries);
// The sums of the first two columns of numstat output (added, removed); never fails.
std::pair<std::uint64_t, std::uint64_t> sum_numstat(std::string_view text);

// --- root and diff ---

// The repository's top folder, trimmed ("/" separators, as on Linux git prints them).
Result<std::string> root(std::string const& folder);
// Which changes of a file: the working tree's against the index, or the index's against HEAD.
enum class Changes { unstaged, staged };
// git's unified diff of one file.
Result<std::string> diff_file(std::string const& worktree, std::string const& file, Changes changes);

// --- staging ---

Status stage(std::string const& folder, std::vector<std::string> const& files);
Status stage_all(std::string const& folder);
// Out of the index again; in a repository without commits by "rm --cached".
Status unstage(std::string const& folder, std::vector<std::string> const& files);
Status unstage_all(std::string const& folder);
// Restores `tracked` from the index, then sends `untracked` (relative to the folder) to the trash in one
// batch. Refuses the whole request first with "ruta fuera del repositorio: {}" when an untracked entry
// could reach outside the folder, or "ruta interna de git: {}" when it names or reaches into a ".git";
// entries that no longer exist are dropped.
Status discard(std::string const& folder, std::vector<std::string> const& tracked,
               std::vector<std::string> const& untracked);
// Where a patch goes (the index, else the working tree) and which way (as written, else reversed).
struct PatchTarget {
    bool index = false;
    bool reversed = false;
};
Status apply_patch(std::string const& folder, std::string const& patch, PatchTarget target);

// --- who commits ---

// The option every commit runs with: git takes the name and e-mail only from its configuration or the
// GIT_AUTHOR_* and GIT_COMMITTER_* variables, never guessed from the host name or the passwd entry.
inline constexpr std::string_view CONFIG_ONLY_OPTION = "user.useConfigOnly=true";

// Where set_identity stores a name and an e-mail: git's own global configuration (wherever git keeps
// it), or the repository's.
enum class IdentityScope { global, repository };

struct Identity {
    bool known = false; // git has a name and an e-mail it was given, for the author and the committer
    // Only when not known, to start the question with: the configured values, else the system account's
    // full name and $EMAIL; empty when there is none.
    std::string name;
    std::string email;
};

// Whether a commit here would have an identity the user gave git. Fails only with the runner's texts
// (a folder that does not exist).
Result<Identity> identity(std::string const& folder);
// Stores the name and e-mail (trimmed) with `git config` in `scope`, after checking them: "falta tu
// nombre", "falta tu e-mail", "el nombre no puede tener saltos de línea ni los signos < y >" (the same
// for "el e-mail"), or, when git itself refuses them, "git no acepta ese nombre o e-mail (dice: {})"
// with git's reason; nothing is stored then. A failed write answers "no se pudo guardar tu identidad en
// git: {}" with git's text.
Status set_identity(std::string const& folder, std::string const& name, std::string const& email, IdentityScope scope);
// The first field of the passwd entry's GECOS for this process's user, trimmed; "" when there is none.
std::string account_name();

// --- commit, stash and ignore rules ---

inline constexpr std::string_view DEFAULT_STASH_MESSAGE = "pellmorane";

struct CommitOptions {
    bool amend = false; // replaces HEAD instead of adding a commit on top of it
};
// Answers the full hash of the new HEAD; "no hay nada en el commit: agregá archivos primero" when
// nothing is staged and not amending. The commit runs with CONFIG_ONLY_OPTION, so without an identity
// the user gave git it fails with git's text instead of committing a guessed one.
Result<std::string> commit(std::string const& folder, std::string const& message, CommitOptions options = {});
// Push saves the changes (untracked files too) under `message`, DEFAULT_STASH_MESSAGE without one; pop
// takes the newest entry back and ignores the message.
enum class StashAction { push, pop };
// Answers git's standard output of the stash run.
Result<std::string> stash(std::string const& folder, StashAction action, std::optional<std::string> const& message);
// Appends the new patterns to the folder's .gitignore, then stops tracking what they match.
// Fails with "no se pudo leer .gitignore: {}" or "no se pudo escribir .gitignore: {}" before git runs.
Status ignore_add(std::string const& folder, std::vector<std::string> const& patterns);
// False for a blank pattern and for one that equals a line of `text` (both trimmed).
bool is_new_ignore_pattern(std::string_view text, std::string_view pattern);

// --- branches and checkout ---

// Local and remote-tracking branches, newest commit first; ".../HEAD" refs are left out.
Result<std::vector<BranchInfo>> branches(std::string const& folder);
// One line of the for-each-ref listing (fields split at 0x1F); nothing for a line that is not one.
std::optional<BranchInfo> parse_branch_line(std::string_view line);
// origin/HEAD in short form, else the first of origin/main, origin/master, main, master that resolves;
// "no se encontró la rama por defecto" when none does (also outside a repository).
Result<std::string> default_branch(std::string const& folder);
struct CheckoutOptions {
    bool create = false;             // a new branch instead of switching to an existing one
    std::optional<std::string> from; // where a new branch starts; ignored when switching
};
// Creates `branch` (at `from` when given, tracking nothing), or switches to it; a remote-tracking name switches to the
// local branch of that name, created to track it when missing. Refuses a `branch` or `from` starting
// with "-" with "nombre de rama inválido: {}" before git runs; every checkout ends with "--", so a name
// that is no ref fails with git's text instead of being taken for a file.
Status checkout(std::string const& folder, std::string const& branch, CheckoutOptions const& options = {});

// --- remotes: git's standard output of the last run ---

Result<std::string> fetch(std::string const& folder, std::chrono::milliseconds timeout = proc::DEFAULT_RUN_TIMEOUT);
Result<std::string> pull(std::string const& folder, std::chrono::milliseconds timeout = proc::DEFAULT_RUN_TIMEOUT);
// A forced push never overwrites what this repository has not fetched.
enum class Force { no, with_lease };
// A bare push when the upstream exists and is not gone; otherwise "-u <remote> HEAD" with "origin"
// preferred, else the first remote git lists; "el repo no tiene remotes configurados" when there is
// none.
Result<std::string> push(std::string const& folder, Force force = Force::no,
                         std::chrono::milliseconds timeout = proc::DEFAULT_RUN_TIMEOUT);

// --- change summaries ---

// Staged and unstaged changes against HEAD (the empty tree without commits), diff cut at
// CHANGES_DIFF_LIMIT bytes. A failing untracked listing gives an empty list.
Result<ChangesContext> changes_context(std::string const& folder);
// The staged changes, diff cut at MESSAGE_DIFF_LIMIT bytes, and the last 8 subjects ("" without commits).
Result<DiffContext> staged_context(std::string const& folder);
// What HEAD adds since its merge base with `base`; refuses a `base` starting with "-" with
// "revisión inválida: {}" before git runs.
Result<DiffContext> range_context(std::string const& folder, std::string const& base);

// --- history ---

struct LogQuery {
    std::uint32_t limit = DEFAULT_LOG_LIMIT; // clamped to 1..MAX_LOG_LIMIT
    std::uint32_t skip = 0;
    bool all = false;                // every ref, not only HEAD
    std::optional<std::string> file; // only the commits that touched it, followed across renames (a literal path)
};
// A page of commits. An empty list without commits.
Result<std::vector<CommitInfo>> log(std::string const& folder, LogQuery const& query = {});
// One record of the 0x1F/0x1E history format; nothing with fewer than six fields.
std::optional<CommitInfo> parse_commit_record(std::string_view record);
// The commit, its body and the files it changed against its first parent. Refuses a `hash` starting with
// "-" with "revisión inválida: {}" before git runs; "commit no encontrado" when git prints no record.
Result<CommitDetail> commit_detail(std::string const& folder, std::string const& hash);
// The new path of a numstat path in git's rename notations ("a/{b => c}/d", "a => b"); others unchanged.
std::string numstat_new_path(std::string_view path);

// --- file contents at a revision (`rev` empty: the index) ---

// The text as git prints it, invalid UTF-8 as U+FFFD. Refuses a `rev` starting with "-" with
// "revisión inválida: {}".
Result<std::string> show_file(std::string const& folder, std::string const& rev, std::string const& file);
// The bytes in standard base64; "imagen demasiado grande para previsualizar" above MAX_PREVIEW_BYTES.
Result<std::string> show_file_base64(std::string const& folder, std::string const& rev, std::string const& file);

// --- blame ---

// One record per line, from `--line-porcelain`; of `contents` (the editor's text) when given.
Result<std::vector<BlameLine>> blame(std::string const& folder, std::string const& file,
                                     std::optional<std::string> const& contents);
std::vector<BlameLine> parse_blame(std::string_view porcelain);

// --- nested repositories ---

// The folder itself when it holds ".git", then every folder below it down to level 3 that holds ".git"
// (not looking inside one), skipping names that start with "." and the usual build and dependency
// folders; links to folders are followed. In the page's text form, byte-sorted. "la carpeta no existe: {}"
// when `folder` is no folder.
Result<std::vector<std::string>> subrepos(std::string const& folder);

} // namespace git
