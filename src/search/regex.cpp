#include "search/regex.h"

#include <cctype>

namespace search {
namespace {

constexpr std::size_t JIT_STACK_START = 32 * 1024;
constexpr std::size_t JIT_STACK_MAX = 1024 * 1024;

std::string escape_literal(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        // Every ASCII sign gets a backslash; \Q…\E would break on a query holding "\E".
        if (byte < 0x80 && !std::isalnum(byte)) out += '\\';
        out += c;
    }
    return out;
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

bool is_limit(int error) {
    return error == PCRE2_ERROR_MATCHLIMIT || error == PCRE2_ERROR_DEPTHLIMIT || error == PCRE2_ERROR_HEAPLIMIT ||
           error == PCRE2_ERROR_JIT_STACKLIMIT || error == PCRE2_ERROR_NOMEMORY;
}

} // namespace

std::string pcre2_text(int error) {
    PCRE2_UCHAR buffer[256];
    int length = pcre2_get_error_message(error, buffer, sizeof buffer);
    if (length < 0) return "error " + std::to_string(error);
    return std::string(reinterpret_cast<char const*>(buffer), static_cast<std::size_t>(length));
}

Result<std::shared_ptr<Regex const>> Regex::compile(std::string const& pattern, CaseMatch case_match, MatchLimits limits) {
    std::shared_ptr<Regex> regex(new Regex());
    pcre2_compile_context* compile_context = pcre2_compile_context_create(nullptr);
    pcre2_set_newline(compile_context, PCRE2_NEWLINE_LF);
    std::uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MULTILINE | PCRE2_NEVER_BACKSLASH_C;
    if (case_match == CaseMatch::insensitive) options |= PCRE2_CASELESS;
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &error, &offset,
                                     compile_context);
    pcre2_compile_context_free(compile_context);
    if (!code) return fail("regex inválida: " + pcre2_text(error));
    regex->m_code = std::shared_ptr<pcre2_code>(code, pcre2_code_free);
    // Without JIT support the interpreter serves, under the same limits.
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    regex->m_line_local = is_line_local(pattern);
    regex->make_scratch(limits);
    return std::shared_ptr<Regex const>(std::move(regex));
}

std::unique_ptr<Regex> Regex::for_another_thread() const {
    std::unique_ptr<Regex> copy(new Regex());
    copy->m_code = m_code;
    copy->m_line_local = m_line_local;
    copy->make_scratch(m_limits);
    return copy;
}

void Regex::make_scratch(MatchLimits limits) {
    m_limits = limits;
    std::size_t jit_size = 0;
    if (pcre2_pattern_info(m_code.get(), PCRE2_INFO_JITSIZE, &jit_size) == 0 && jit_size > 0)
        m_stack = pcre2_jit_stack_create(JIT_STACK_START, JIT_STACK_MAX, nullptr);
    m_context = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(m_context, limits.match);
    pcre2_set_depth_limit(m_context, limits.depth);
    pcre2_set_heap_limit(m_context, limits.heap_kib);
    if (m_stack) pcre2_jit_stack_assign(m_context, nullptr, m_stack);
    m_data = pcre2_match_data_create_from_pattern(m_code.get(), nullptr);
}

Regex::~Regex() {
    if (m_data) pcre2_match_data_free(m_data);
    if (m_context) pcre2_match_context_free(m_context);
    if (m_stack) pcre2_jit_stack_free(m_stack);
}

Result<bool> Regex::find(std::string_view subject, std::size_t offset, Span& span, Empty empty) const {
    // Subjects are checked UTF-8 text (files) or pieces of it cut at character starts.
    std::uint32_t options = PCRE2_NO_UTF_CHECK | (empty == Empty::refused ? PCRE2_NOTEMPTY : 0);
    int rc = pcre2_match(m_code.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), offset, options,
                         m_data, m_context);
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    // Match, depth, heap and JIT stack limits alike: never a silently partial answer. The pattern compiled,
    // so it is not called invalid.
    if (rc < 0) return fail(is_limit(rc) ? std::string(TOO_COSTLY) : "la búsqueda falló: " + pcre2_text(rc));
    PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(m_data);
    span = {ovector[0], ovector[1]};
    return true;
}

bool is_line_local(std::string_view pattern) {
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        char const c = pattern[i];
        char const next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
        if (c == '\\') {
            // Subject anchors, \K's moved start, \R and \X (atomic, and \r\n is one of their units), \g calls.
            if (next == '\0' || std::string_view("AzZGKRXgC").find(next) != std::string_view::npos) return false;
            ++i;
            // The braces of \p{L}, \x{e9} and their kind are part of the escape, not a quantifier's.
            if (std::isalpha(static_cast<unsigned char>(next)) && i + 1 < pattern.size() && pattern[i + 1] == '{') {
                auto close = pattern.find('}', i + 1);
                if (close == std::string_view::npos) return false;
                i = close;
            }
            continue;
        }
        if (c == '$') return false;
        if ((c == '*' || c == '+' || c == '?' || c == '}') && next == '+') return false;
        if (c != '(') continue;
        if (next == '*') return false;
        if (next != '?') continue;
        std::string_view rest = pattern.substr(i + 2);
        if (rest.starts_with(':') || rest.starts_with('|') || rest.starts_with('#') || rest.starts_with("P<")) continue;
        bool named = (rest.starts_with('<') || rest.starts_with('\'')) && rest.size() > 1 &&
                     (std::isalpha(static_cast<unsigned char>(rest[1])) || rest[1] == '_');
        if (!named) return false;
    }
    return true;
}

Result<std::shared_ptr<Regex const>> build_regex(SearchQuery const& query, MatchLimits limits) {
    std::string pattern = query.regex ? query.query : escape_literal(query.query);
    if (query.whole_word) pattern = "\\b(?:" + pattern + ")\\b";
    return Regex::compile(pattern, query.case_sensitive ? CaseMatch::sensitive : CaseMatch::insensitive, limits);
}

Status for_each_match(Regex const& regex, std::string_view subject, std::function<bool(Span)> const& found) {
    std::size_t position = 0;
    std::optional<std::size_t> last_end;
    while (position <= subject.size()) {
        Span span;
        auto matched = regex.find(subject, position, span);
        if (!matched) return fail(matched.error());
        if (!*matched) break;
        bool empty = span.start == span.end;
        if (!(empty && last_end == span.end)) {
            if (!found(span)) return {};
            last_end = span.end;
        }
        if (!empty) {
            position = span.end;
            continue;
        }
        if (span.end >= subject.size()) break;
        position = span.end + 1;
        while (position < subject.size() && is_continuation(subject[position])) ++position;
    }
    return {};
}

} // namespace search
