#pragma once

// The search of one file's text: candidates found in the whole text, then each candidate's line matched
// alone as the search view reports it. Private to the search.

#include "search/literal.h"
#include "search/regex.h"
#include "search/search.h"

#include <memory>
#include <optional>

namespace search {

// What every thread of one search shares: the compiled pattern and its byte-for-byte form when there is one.
struct Pattern {
    std::shared_ptr<Regex const> regex;
    std::optional<Literal> literal; // a case-sensitive literal query: it finds the candidates
    bool literal_lines = false;     // its spans in a line are the literal's too (not whole words)
    std::uint64_t limit = DEFAULT_MAX_RESULTS;

    static Result<std::shared_ptr<Pattern const>> create(SearchQuery const& query, MatchLimits limits);
};

// One file as the search saw it.
struct FileOutcome {
    bool text = false;                  // read as text
    SearchFile file;                    // the matching lines, at most up to the limit counted in this file
    std::vector<std::uint64_t> counts;  // the number of matches on each of those lines
    std::optional<std::string> error;   // a pattern limit reached after those lines
};

// Searches files one after another on one thread (its own match scratch).
class Searcher {
public:
    explicit Searcher(std::shared_ptr<Pattern const> pattern);
    FileOutcome file(std::string const& path, std::string relative);
    FileOutcome text(std::string_view text, std::string relative);

private:
    enum class Scan { literal, whole_text, lines };
    // The start of the first candidate at or after `from`: where a line's match may begin, or npos. A
    // failed whole-text scan falls back to lines.
    std::size_t candidate(std::string_view text, std::size_t from, Scan& scan);
    Status spans_of(std::string_view line);

    std::shared_ptr<Pattern const> m_pattern;
    std::unique_ptr<Regex> m_regex;
    std::vector<Span> m_spans; // of the current line
    std::string m_buffer;      // the file being searched
};

} // namespace search
