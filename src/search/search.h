#pragma once

// Text search and replace across a folder tree: the walker with override globs, PCRE2 as the matcher,
// text files only, results as the search view shows them.

#include "base/result.h"
#include "fs/ignore.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fs {
struct WalkEntry;
}

namespace search {

struct SearchQuery {
    std::string root;
    std::string query;
    bool regex = false;
    bool case_sensitive = false;
    bool whole_word = false;
    std::string include;
    std::string exclude;
    std::optional<std::uint64_t> max_results;
};

struct SearchMatch {
    std::uint64_t line = 0;    // from 1
    std::uint64_t col = 0;     // UTF-16 units before the line's first match
    std::uint64_t col_end = 0; // UTF-16 units before its end
    std::string text;          // the shown window, "…" first when it does not start the line
    std::vector<std::vector<std::uint64_t>> ranges; // [start, end] in `text`, UTF-16 units
};

struct SearchFile {
    std::string path; // relative to the root, "/"-separated, in the page's text form (base/path_text.h)
    std::vector<SearchMatch> matches;
};

struct SearchResult {
    std::vector<SearchFile> files;
    std::uint64_t total = 0;
    bool truncated = false;
    std::uint64_t searched = 0;
};

struct ReplaceRequest {
    SearchQuery query;
    std::string replacement;
    std::vector<std::string> paths;
};

struct ReplaceResult {
    std::uint64_t files = 0;
    std::uint64_t replacements = 0;
};

// The failure of a pattern that compiled but whose matching reached one of the engine's limits (steps,
// depth, heap, JIT stack): the pattern is valid, searching with it costs too much.
inline constexpr std::string_view TOO_COSTLY =
    "la búsqueda cuesta demasiado con esta expresión regular: es válida, pero llegó al límite del motor; probá con una más simple";

// What one match call may spend; reaching a limit fails the whole call.
struct MatchLimits {
    std::uint32_t match = 10'000'000;   // PCRE2's own default
    std::uint32_t depth = 1'000'000;
    std::uint32_t heap_kib = 256 * 1024;
};

inline constexpr std::uint64_t DEFAULT_MAX_RESULTS = 2000;
inline constexpr std::uint64_t MAX_RESULTS_CAP = 20000;
inline constexpr std::uint64_t TEXT_FILE_LIMIT = 2'097'152;

class Regex;

// The compiled pattern of a query: literal text escaped, whole words as "\b(?:…)\b", Unicode
// characters and word boundaries, caseless unless case-sensitive, multi-line. Fails with
// "regex inválida: {}".
Result<std::shared_ptr<Regex const>> build_regex(SearchQuery const& query, MatchLimits limits = {});

// One match, as byte offsets.
struct Span {
    std::size_t start = 0;
    std::size_t end = 0;
};

// Every match of `subject` from left to right, not overlapping; after an empty match the search moves
// on by one character, and an empty match where the previous match ended is not reported. `found`
// answers false to stop. Fails with TOO_COSTLY when a limit is reached, "la búsqueda falló: {}" for another
// failure of the engine.
Status for_each_match(Regex const& regex, std::string_view subject, std::function<bool(Span)> const& found);

// The globs of an include or exclude text: split at commas, trimmed, "\" as "/", "**/" before a bare name.
std::vector<std::string> split_globs(std::string_view text);
std::optional<std::string> normalize_glob(std::string_view piece);

// The override verdicts of the include and exclude globs (last matching glob wins). Fails with
// "glob inválido {}: {}".
class Overrides {
public:
    static Result<Overrides> create(std::string_view include, std::string_view exclude);
    fs::ignore::Match verdict(std::string_view relative, bool is_dir) const;

private:
    std::vector<fs::ignore::Pattern> m_patterns;
    bool m_has_include = false;
};

// The walker's filter: drops ".git" of any kind and the eight build and dependency folders.
bool walk_filter(fs::WalkEntry const& entry);

// Every regular file below `root` the search looks at, in walk order (before the text-file test), until
// `visit` answers false.
void walk_files(std::string const& root, Overrides const& overrides, std::function<bool(fs::WalkEntry const&)> const& visit);

// The whole text of a regular file of at most 2 MiB, without NUL in its first 8000 bytes and valid
// UTF-8 (a BOM kept); nothing for any other file.
std::optional<std::string> read_text_file(std::string const& path);
// The same into `text`, its room reused from one file to the next; false (and `text` empty) for any other file.
bool read_text_file(std::string const& path, std::string& text);

// The [start, end] pairs, in `text` units, of the matches lying wholly in the window [from, to) of
// `line`; `prefix` is 1 when the text starts with "…".
std::vector<std::vector<std::uint64_t>> window_ranges(std::string_view line, std::vector<Span> const& matches,
                                                      std::size_t from, std::size_t to, std::uint64_t prefix);

// Files are searched on a few threads; the result is the one a walk searching file after file would give.
Result<SearchResult> run_search(SearchQuery const& query, MatchLimits limits = {});

// The same search handed out while it runs. Each batch holds the files found since the batch before, in
// walk order, with `total`, `searched` and `truncated` counted so far; the first goes as soon as a file
// matches, the next ones at most every `interval`. `batch` answers false to stop the search. The answer
// holds the final counts and no files: every file went in a batch.
struct Stream {
    std::function<bool(SearchResult const&)> batch;
    std::chrono::milliseconds interval{40};
};
Result<SearchResult> run_search(SearchQuery const& query, Stream const& stream, MatchLimits limits = {});

// Replaces in the listed files in place; a file whose write fails partway gets its earlier content
// back. Fails with "regex inválida: {}", or with "no se pudo escribir {}: {}" or the matcher's failure,
// files before it rewritten; those are then named after the failure: ". Ya habían cambiado {n} archivos:
// {listed paths}" ("Ya había cambiado 1 archivo: {}"), the first 20 and " y {n} más".
Result<ReplaceResult> run_replace(ReplaceRequest const& request, MatchLimits limits = {});

// The replacement for one match with "$n", "$name", "${…}" and "$$" expanded (exposed for tests).
class MatchGroups {
public:
    virtual ~MatchGroups() = default;
    virtual std::optional<std::string_view> number(std::size_t n) const = 0;
    virtual std::optional<std::string_view> name(std::string_view name) const = 0;
};
void expand_replacement(std::string_view replacement, MatchGroups const& groups, std::string& out);

} // namespace search
