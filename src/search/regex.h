#pragma once

// PCRE2 behind the search's small matcher interface.

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "search/search.h"

namespace search {

enum class Empty { allowed, refused };
enum class CaseMatch { sensitive, insensitive };

class Regex {
public:
    static Result<std::shared_ptr<Regex const>> compile(std::string const& pattern, CaseMatch case_match, MatchLimits limits);
    ~Regex();
    Regex(Regex const&) = delete;
    Regex& operator=(Regex const&) = delete;

    // The same compiled pattern with match scratch of its own: `find` writes into its object's scratch, so
    // every thread that matches needs its own copy.
    std::unique_ptr<Regex> for_another_thread() const;

    pcre2_code* code() const { return m_code.get(); }
    // Compiled to machine code (the interpreter serves when it is not, under the same limits).
    bool jit() const { return m_stack != nullptr; }
    // Every match the pattern has in a line alone, it also has at the same start in any text holding that
    // line whole (nothing in it looks past the line or depends on where the subject starts or ends), so a
    // scan of the whole text from a line's start finds a candidate at or before that line's first match.
    bool line_local() const { return m_line_local; }
    // One match at or after `offset`: 1 and the span filled, 0 for none, or the failure's text.
    Result<bool> find(std::string_view subject, std::size_t offset, Span& span, Empty empty = Empty::allowed) const;
    pcre2_match_data* match_data() const { return m_data; }

private:
    Regex() = default;
    void make_scratch(MatchLimits limits);

    std::shared_ptr<pcre2_code> m_code;
    MatchLimits m_limits;
    bool m_line_local = false;
    pcre2_match_context* m_context = nullptr;
    pcre2_match_data* m_data = nullptr;
    pcre2_jit_stack* m_stack = nullptr;
};

std::string pcre2_text(int error);

// The pattern syntax that keeps a pattern line-local (see Regex::line_local): no anchor on the subject's
// start or end, no "$" (a line's carriage returns are cut off, the whole text keeps them), no lookaround,
// atomic group, possessive quantifier, backtracking verb, inline option, condition or recursion.
// Errs on the side of false: a quoted or bracketed sign counts as if it were bare.
bool is_line_local(std::string_view pattern);

} // namespace search
