#include "fs/ignore.h"

#include <cctype>
#include <cstring>
#include <vector>

namespace fs::ignore {
namespace {

enum Outcome { MATCH = 0, NO_MATCH = 1, ABORT_ALL = -1, ABORT_TO_STARSTAR = -2 };

bool is_glob_special(unsigned char c) { return c == '*' || c == '?' || c == '[' || c == '\\'; }

bool class_matches(std::string_view name, unsigned char c) {
    if (!isascii(c)) return false;
    if (name == "alnum") return isalnum(c);
    if (name == "alpha") return isalpha(c);
    if (name == "blank") return c == ' ' || c == '\t';
    if (name == "cntrl") return iscntrl(c);
    if (name == "digit") return isdigit(c);
    if (name == "graph") return isgraph(c);
    if (name == "lower") return islower(c);
    if (name == "print") return isprint(c);
    if (name == "punct") return ispunct(c);
    if (name == "space") return isspace(c);
    if (name == "upper") return isupper(c);
    if (name == "xdigit") return isxdigit(c);
    return false;
}

bool known_class(std::string_view name) {
    for (auto const* known : {"alnum", "alpha", "blank", "cntrl", "digit", "graph", "lower", "print", "punct", "space", "upper", "xdigit"})
        if (name == known) return true;
    return false;
}

// One match: the NUL-terminated copies, and the outcomes of the calls made so far once they are many.
// git's algorithm retries every "**/" at every position, which is exponential in their number (found by
// fuzzing: a few hundred bytes of "**/*?" kept a match busy for minutes); each (pattern, text) position
// has one outcome, so remembering them bounds a match by the product of the two lengths.
struct Wild {
    unsigned char const* pattern;
    unsigned char const* text;
    std::size_t text_length;
    std::size_t pattern_length;
    bool pathname;
    std::size_t calls = 0;
    std::vector<signed char> outcomes; // (pattern offset, text offset) -> outcome + 2, 0 when unknown
};

constexpr std::size_t CALLS_BEFORE_MEMO = 1024;

int dowild_once(Wild& w, unsigned char const* p, unsigned char const* text);

int dowild(Wild& w, unsigned char const* p, unsigned char const* text) {
    if (++w.calls == CALLS_BEFORE_MEMO) w.outcomes.assign((w.pattern_length + 1) * (w.text_length + 1), 0);
    if (w.outcomes.empty()) return dowild_once(w, p, text);
    auto const key = static_cast<std::size_t>(p - w.pattern) * (w.text_length + 1) + static_cast<std::size_t>(text - w.text);
    if (w.outcomes[key] != 0) return w.outcomes[key] - 2;
    int const outcome = dowild_once(w, p, text);
    w.outcomes[key] = static_cast<signed char>(outcome + 2);
    return outcome;
}

// A port of git's dowild() over NUL-terminated copies (the algorithm reads one past the end).
int dowild_once(Wild& w, unsigned char const* p, unsigned char const* text) {
    bool const pathname = w.pathname;
    unsigned char const* const pattern = w.pattern;
    for (unsigned char p_ch; (p_ch = *p) != '\0'; ++text, ++p) {
        unsigned char t_ch = *text;
        if (t_ch == '\0' && p_ch != '*') return ABORT_ALL;
        switch (p_ch) {
        case '\\':
            p_ch = *++p;
            [[fallthrough]];
        default:
            if (t_ch != p_ch) return NO_MATCH;
            continue;
        case '?':
            if (pathname && t_ch == '/') return NO_MATCH;
            continue;
        case '*': {
            bool match_slash;
            if (*++p == '*') {
                unsigned char const* prev_p = p - 2;
                while (*++p == '*') {}
                if ((prev_p < pattern || *prev_p == '/') && (*p == '\0' || *p == '/' || (p[0] == '\\' && p[1] == '/'))) {
                    if (p[0] == '/' && dowild(w, p + 1, text) == MATCH) return MATCH;
                    match_slash = true;
                } else {
                    match_slash = !pathname;
                }
            } else {
                match_slash = !pathname;
            }
            if (*p == '\0') {
                if (!match_slash && std::strchr(reinterpret_cast<char const*>(text), '/')) return NO_MATCH;
                return MATCH;
            }
            if (!match_slash && *p == '/') {
                char const* slash = std::strchr(reinterpret_cast<char const*>(text), '/');
                if (!slash) return NO_MATCH;
                text = reinterpret_cast<unsigned char const*>(slash);
                break; // the slash is consumed by the loop
            }
            for (;;) {
                if (t_ch == '\0') break;
                if (!is_glob_special(*p)) {
                    p_ch = *p;
                    while ((t_ch = *text) != '\0' && (match_slash || t_ch != '/')) {
                        if (t_ch == p_ch) break;
                        ++text;
                    }
                    if (t_ch != p_ch) return match_slash ? ABORT_ALL : ABORT_TO_STARSTAR;
                }
                int matched = dowild(w, p, text);
                if (matched != NO_MATCH) {
                    if (!match_slash || matched != ABORT_TO_STARSTAR) return matched;
                } else if (!match_slash && t_ch == '/') {
                    return ABORT_TO_STARSTAR;
                }
                t_ch = *++text;
            }
            return ABORT_ALL;
        }
        case '[': {
            p_ch = *++p;
            if (p_ch == '^') p_ch = '!';
            bool const negated = p_ch == '!';
            if (negated) p_ch = *++p;
            unsigned char prev_ch = 0;
            bool matched = false;
            do {
                if (!p_ch) return ABORT_ALL;
                if (p_ch == '\\') {
                    p_ch = *++p;
                    if (!p_ch) return ABORT_ALL;
                    if (t_ch == p_ch) matched = true;
                } else if (p_ch == '-' && prev_ch && p[1] && p[1] != ']') {
                    p_ch = *++p;
                    if (p_ch == '\\') {
                        p_ch = *++p;
                        if (!p_ch) return ABORT_ALL;
                    }
                    if (t_ch <= p_ch && t_ch >= prev_ch) matched = true;
                    p_ch = 0; // so that prev_ch becomes 0
                } else if (p_ch == '[' && p[1] == ':') {
                    unsigned char const* s = p += 2;
                    while ((p_ch = *p) && p_ch != ']') ++p;
                    if (!p_ch) return ABORT_ALL;
                    long i = p - s - 1;
                    if (i < 0 || p[-1] != ':') {
                        // no ":]": an ordinary "[" in the set
                        p = s - 2;
                        p_ch = '[';
                        if (t_ch == p_ch) matched = true;
                        continue;
                    }
                    std::string_view name(reinterpret_cast<char const*>(s), static_cast<std::size_t>(i));
                    if (!known_class(name)) return ABORT_ALL;
                    if (class_matches(name, t_ch)) matched = true;
                    p_ch = 0;
                } else if (t_ch == p_ch) {
                    matched = true;
                }
            } while (prev_ch = p_ch, (p_ch = *++p) != ']');
            if (matched == negated || (pathname && t_ch == '/')) return NO_MATCH;
            continue;
        }
        }
    }
    return *text ? NO_MATCH : MATCH;
}

void trim_trailing_spaces(std::string& line) {
    std::size_t last_space = std::string::npos;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == ' ') {
            if (last_space == std::string::npos) last_space = i;
        } else if (line[i] == '\\') {
            if (++i >= line.size()) return;
            last_space = std::string::npos;
        } else {
            last_space = std::string::npos;
        }
    }
    if (last_space != std::string::npos) line.resize(last_space);
}

} // namespace

bool wildmatch(std::string_view pattern, std::string_view text, WildMode mode) {
    std::string p(pattern), t(text);
    Wild w{reinterpret_cast<unsigned char const*>(p.c_str()), reinterpret_cast<unsigned char const*>(t.c_str()), t.size(),
           p.size(), mode == WildMode::pathname};
    return dowild(w, w.pattern, w.text) == MATCH;
}

std::vector<Pattern> parse(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::vector<Pattern> patterns;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string line(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.empty() || line[0] == '#') continue;
        trim_trailing_spaces(line);
        Pattern pattern;
        std::string_view glob = line;
        if (glob.starts_with('!')) {
            pattern.negated = true;
            glob.remove_prefix(1);
        }
        if (glob.empty()) continue;
        if (glob.size() > 0 && glob.back() == '/') {
            pattern.dir_only = true;
            glob.remove_suffix(1);
        }
        pattern.basename = glob.find('/') == std::string_view::npos;
        if (glob.starts_with('/')) glob.remove_prefix(1);
        if (glob.empty() && !pattern.basename) continue;
        pattern.glob = std::string(glob);
        patterns.push_back(std::move(pattern));
    }
    return patterns;
}

Match match(std::vector<Pattern> const& patterns, std::string_view relative, bool is_dir) {
    std::size_t slash = relative.rfind('/');
    std::string_view basename = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
    for (auto it = patterns.rbegin(); it != patterns.rend(); ++it) {
        if (it->dir_only && !is_dir) continue;
        bool hit = it->basename ? wildmatch(it->glob, basename, WildMode::plain) : wildmatch(it->glob, relative, WildMode::pathname);
        if (hit) return it->negated ? Match::included : Match::ignored;
    }
    return Match::none;
}

} // namespace fs::ignore
