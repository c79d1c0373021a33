#include "base/text.h"
#include "fs/walk.h"
#include "search/regex.h"
#include "search/search.h"

#include <sys/stat.h>

#include <algorithm>

namespace search {
namespace {

constexpr std::size_t LONG_LINE = 221;
constexpr std::size_t MOVING_START = 41;
constexpr std::size_t BEFORE_MATCH = 40;
constexpr std::size_t WINDOW = 440;
constexpr std::string_view ELLIPSIS = "\xE2\x80\xA6";

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// UTF-16 units of UTF-8 text: one per character, two for one past the Basic Multilingual Plane.
std::uint64_t utf16_length(std::string_view text) {
    std::uint64_t units = 0;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;
    }
    return units;
}

std::size_t back_to_character_start(std::string_view line, std::size_t at) {
    while (at > 0 && at < line.size() && is_continuation(line[at])) --at;
    return at;
}

SearchMatch describe_line(std::string_view line, std::uint64_t number, std::vector<Span> const& matches) {
    Span first = matches.front();
    SearchMatch out;
    out.line = number;
    out.col = utf16_length(line.substr(0, first.start));
    out.col_end = utf16_length(line.substr(0, first.end));
    std::size_t from = 0;
    if (line.size() >= LONG_LINE && first.start >= MOVING_START) from = back_to_character_start(line, first.start - BEFORE_MATCH);
    std::size_t to = back_to_character_start(line, std::min(from + WINDOW, line.size()));
    std::uint64_t prefix = from > 0 ? 1 : 0;
    if (prefix) out.text = ELLIPSIS;
    out.text += line.substr(from, to - from);
    out.ranges = window_ranges(line, matches, from, to, prefix);
    return out;
}

struct Search {
    Regex const& regex;
    bool literal;
    std::uint64_t limit;
    SearchResult result;
    std::vector<Span> spans; // of the current line

    // Searches one text; false when the limit stopped the search.
    Result<bool> file(std::string const& text, std::string path) {
        ++result.searched;
        SearchFile found{std::move(path), {}};
        std::string_view rest(text);
        std::uint64_t number = 1;
        if (literal) {
            // A literal's line match is the same bytes in the file: no match in the file, none in a line, and
            // none in the lines before the file's first one.
            Span first;
            auto any = regex.find(text, 0, first);
            if (!any) return fail(any.error());
            if (!*any) return true;
            std::size_t line_start = text.rfind('\n', first.start == 0 ? std::string::npos : first.start - 1);
            line_start = line_start == std::string::npos || first.start == 0 ? 0 : line_start + 1;
            number += static_cast<std::uint64_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(line_start), '\n'));
            rest.remove_prefix(line_start);
        }
        bool stopped = false;
        while (!rest.empty() && !stopped) {
            auto newline = rest.find('\n');
            std::string_view line = rest.substr(0, newline);
            rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
            if (newline != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
            if (line.ends_with('\r')) line.remove_suffix(1);
            spans.clear();
            auto matched = for_each_match(regex, line, [&](Span span) {
                if (span.end > span.start) spans.push_back(span);
                return true;
            });
            if (!matched) return fail(matched.error());
            if (!spans.empty()) {
                result.total += spans.size();
                found.matches.push_back(describe_line(line, number, spans));
                stopped = result.total >= limit;
            }
            ++number;
        }
        if (!found.matches.empty()) result.files.push_back(std::move(found));
        if (stopped) result.truncated = true;
        return !stopped;
    }
};

} // namespace

std::vector<std::vector<std::uint64_t>> window_ranges(std::string_view line, std::vector<Span> const& matches,
                                                      std::size_t from, std::size_t to, std::uint64_t prefix) {
    std::vector<std::vector<std::uint64_t>> ranges;
    for (auto const& span : matches) {
        if (span.start < from || span.end > to) continue;
        ranges.push_back({prefix + utf16_length(line.substr(from, span.start - from)),
                          prefix + utf16_length(line.substr(from, span.end - from))});
    }
    return ranges;
}

Result<SearchResult> run_search(SearchQuery const& query, MatchLimits limits) {
    if (query.query.empty()) return SearchResult{};
    auto regex = build_regex(query, limits);
    if (!regex) return fail(regex.error());
    auto overrides = Overrides::create(query.include, query.exclude);
    if (!overrides) return fail(overrides.error());
    Search search{**regex, !query.regex, std::min(query.max_results.value_or(DEFAULT_MAX_RESULTS), MAX_RESULTS_CAP), {}, {}};

    struct stat status {};
    if (::stat(query.root.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
        if (auto text = read_text_file(query.root)) {
            auto searched = search.file(*text, "");
            if (!searched) return fail(searched.error());
        }
        return std::move(search.result);
    }

    fs::WalkOptions options;
    options.filter = walk_filter;
    options.override_verdict = [&](fs::WalkEntry const& entry) {
        return overrides->verdict(entry.relative, entry.kind == fs::EntryKind::dir);
    };
    std::optional<std::string> failure;
    fs::walk(query.root, options, [&](fs::WalkEntry const& entry) {
        if (entry.kind != fs::EntryKind::file) return true;
        auto text = read_text_file(std::string(entry.path));
        if (!text) return true;
        auto more = search.file(*text, base::lossy_utf8(entry.relative));
        if (!more) {
            failure = more.error();
            return false;
        }
        return *more;
    });
    if (failure) return fail(*failure);
    return std::move(search.result);
}

} // namespace search
