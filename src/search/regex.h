#pragma once

// PCRE2 behind the search's small matcher interface.

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "search/search.h"

namespace search {

class Regex {
public:
    static Result<std::shared_ptr<Regex const>> compile(std::string const& pattern, bool caseless, MatchLimits limits);
    ~Regex();
    Regex(Regex const&) = delete;
    Regex& operator=(Regex const&) = delete;

    pcre2_code* code() const { return m_code; }
    // One match at or after `offset`: 1 and the span filled, 0 for none, or the failure's text.
    Result<bool> find(std::string_view subject, std::size_t offset, Span& span) const;
    pcre2_match_data* match_data() const { return m_data; }

private:
    Regex() = default;
    pcre2_code* m_code = nullptr;
    pcre2_match_context* m_context = nullptr;
    pcre2_match_data* m_data = nullptr;
    pcre2_jit_stack* m_stack = nullptr;
};

std::string pcre2_text(int error);

} // namespace search
