#include "search/searcher.h"

#include <algorithm>
#include <cstring>

namespace search {
namespace {

constexpr std::size_t LONG_LINE = 221;
constexpr std::size_t MOVING_START = 41;
constexpr std::size_t BEFORE_MATCH = 40;
constexpr std::size_t WINDOW = 440;
constexpr std::string_view ELLIPSIS = "\xE2\x80\xA6";
constexpr std::size_t WHOLE_TEXT_PIECE = 4096;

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

// Line feeds in `text`, eight bytes at a time.
std::uint64_t count_newlines(std::string_view text) {
    constexpr std::uint64_t ONES = 0x0101010101010101ULL, LOW7 = 0x7F7F7F7F7F7F7F7FULL;
    std::uint64_t count = 0;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        word ^= ONES * '\n';
        // A byte's high bit ends up set exactly when the byte was not zero.
        std::uint64_t nonzero = ((word & LOW7) + LOW7) | word;
        count += (((~nonzero >> 7) & ONES) * ONES) >> 56;
    }
    for (; i < text.size(); ++i) count += text[i] == '\n';
    return count;
}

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

Result<std::shared_ptr<Pattern const>> Pattern::create(SearchQuery const& query, MatchLimits limits) {
    auto regex = build_regex(query, limits);
    if (!regex) return fail(regex.error());
    auto pattern = std::make_shared<Pattern>();
    pattern->regex = std::move(*regex);
    if (!query.regex && query.case_sensitive) {
        pattern->literal.emplace(query.query);
        pattern->literal_lines = !query.whole_word;
    }
    pattern->limit = std::min(query.max_results.value_or(DEFAULT_MAX_RESULTS), MAX_RESULTS_CAP);
    return std::shared_ptr<Pattern const>(std::move(pattern));
}

Searcher::Searcher(std::shared_ptr<Pattern const> pattern)
    : m_pattern(std::move(pattern)), m_regex(m_pattern->regex->for_another_thread()) {}

FileOutcome Searcher::file(std::string const& path, std::string relative) {
    if (!read_text_file(path, m_buffer)) return {};
    return text(m_buffer, std::move(relative));
}

std::size_t Searcher::candidate(std::string_view text, std::size_t from, Scan& scan) {
    if (scan == Scan::literal) return m_pattern->literal->find(text, from);
    // A piece of whole lines at a time: a pattern that may run across lines ("[\s\S]*y") then costs at most a
    // piece per attempt, not the rest of the file.
    while (from < text.size()) {
        std::size_t end = from + WHOLE_TEXT_PIECE < text.size() ? text.find('\n', from + WHOLE_TEXT_PIECE) : text.size();
        end = end == std::string_view::npos ? text.size() : std::min(end + 1, text.size());
        Span span;
        auto found = m_regex->find(text.substr(0, end), from, span, Empty::refused);
        if (!found) {
            // A limit no single line reaches may be reached over many: the lines decide.
            scan = Scan::lines;
            return from;
        }
        if (*found) return span.start;
        from = end;
    }
    return std::string_view::npos;
}

Status Searcher::spans_of(std::string_view line) {
    m_spans.clear();
    if (m_pattern->literal_lines) {
        auto const& literal = *m_pattern->literal;
        for (std::size_t at = 0; (at = literal.find(line, at)) != std::string_view::npos; at += literal.size())
            m_spans.push_back({at, at + literal.size()});
        return {};
    }
    return for_each_match(*m_regex, line, [&](Span span) {
        if (span.end > span.start) m_spans.push_back(span);
        return true;
    });
}

FileOutcome Searcher::text(std::string_view text, std::string relative) {
    FileOutcome out;
    out.text = true;
    out.file.path = std::move(relative);
    Scan scan = m_pattern->literal ? Scan::literal : m_regex->line_local() ? Scan::whole_text : Scan::lines;
    std::uint64_t found = 0;
    std::uint64_t number = 1;
    std::size_t position = 0; // the start of line `number`
    while (position < text.size()) {
        std::size_t start = position;
        if (scan != Scan::lines) {
            std::size_t at = candidate(text, position, scan);
            if (at == std::string_view::npos) break;
            // The candidate's line; one that starts on a line feed belongs to the line that feed ends.
            auto const* feed = static_cast<char const*>(memrchr(text.data() + position, '\n', at - position));
            if (feed) {
                start = static_cast<std::size_t>(feed - text.data()) + 1;
                number += count_newlines(text.substr(position, start - position));
            }
        }
        std::size_t newline = text.find('\n', start);
        std::string_view line = text.substr(start, newline == std::string_view::npos ? std::string_view::npos : newline - start);
        position = newline == std::string_view::npos ? text.size() : newline + 1;
        if (newline != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (auto matched = spans_of(line); !matched) {
            out.error = matched.error();
            return out;
        }
        if (!m_spans.empty()) {
            found += m_spans.size();
            out.counts.push_back(m_spans.size());
            out.file.matches.push_back(describe_line(line, number, m_spans));
            // Whatever was found before this file, the search stops here at the latest.
            if (found >= m_pattern->limit) return out;
        }
        ++number;
    }
    return out;
}

} // namespace search
