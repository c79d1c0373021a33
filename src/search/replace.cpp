#include "base/text.h"
#include "search/regex.h"
#include "search/search.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <vector>

namespace search {
namespace {

constexpr std::size_t CHANGED_NAMED = 20;

bool is_name_character(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

bool all_digits(std::string_view text) {
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// The groups of the regex's last match.
class PcreGroups : public MatchGroups {
public:
    PcreGroups(Regex const& regex, std::string_view subject) : m_regex(regex), m_subject(subject) {}
    std::optional<std::string_view> number(std::size_t n) const override {
        if (n >= pcre2_get_ovector_count(m_regex.match_data())) return std::nullopt;
        PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(m_regex.match_data());
        if (ovector[2 * n] == PCRE2_UNSET) return std::nullopt;
        return m_subject.substr(ovector[2 * n], ovector[2 * n + 1] - ovector[2 * n]);
    }
    std::optional<std::string_view> name(std::string_view name) const override {
        std::string zero(name);
        int n = pcre2_substring_number_from_name(m_regex.code(), reinterpret_cast<PCRE2_SPTR>(zero.c_str()));
        if (n < 0) return std::nullopt;
        return number(static_cast<std::size_t>(n));
    }

private:
    Regex const& m_regex;
    std::string_view m_subject;
};

int write_all(int fd, std::string_view bytes, off_t offset) {
    while (!bytes.empty()) {
        ssize_t put = ::pwrite(fd, bytes.data(), bytes.size(), offset);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return errno;
        if (put == 0) return EIO;
        bytes.remove_prefix(static_cast<std::size_t>(put));
        offset += put;
    }
    return 0;
}

// Writes `text` over the file in place (its identity, links and attributes stay); on a failure after
// the truncation the earlier bytes go back. The error number, 0 on success.
int rewrite_in_place(std::string const& path, std::string_view text, std::string_view earlier) {
    int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    int error = write_all(fd, text, 0);
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (error != 0) {
        // The truncation freed the earlier content's room, so it fits again.
        if (::ftruncate(fd, 0) == 0 && write_all(fd, earlier, 0) == 0) ::fsync(fd);
    }
    ::close(fd);
    return error;
}

// The failure with the files rewritten before it, so the user knows what changed: "…. Ya habían cambiado
// 2 archivos: a.txt, b.txt", at most CHANGED_NAMED names and then how many more.
std::string with_changed(std::string failure, std::vector<std::string> const& changed) {
    if (changed.empty()) return failure;
    failure += changed.size() == 1 ? ". Ya había cambiado 1 archivo: " : ". Ya habían cambiado " + std::to_string(changed.size()) + " archivos: ";
    std::size_t const named = std::min(changed.size(), CHANGED_NAMED);
    for (std::size_t i = 0; i < named; ++i) failure += (i == 0 ? "" : ", ") + changed[i];
    if (named < changed.size()) failure += " y " + std::to_string(changed.size() - named) + " más";
    return failure;
}

std::string joined(std::string const& root, std::string const& path) {
    if (path.starts_with('/') || root.empty()) return path;
    return root.ends_with('/') ? root + path : root + "/" + path;
}

} // namespace

void expand_replacement(std::string_view replacement, MatchGroups const& groups, std::string& out) {
    auto reference = [&](std::string_view name) {
        auto value = all_digits(name) ? groups.number(std::stoul(std::string(name))) : groups.name(name);
        if (value) out += *value;
    };
    std::size_t i = 0;
    while (i < replacement.size()) {
        auto dollar = replacement.find('$', i);
        if (dollar == std::string_view::npos) {
            out += replacement.substr(i);
            return;
        }
        out += replacement.substr(i, dollar - i);
        i = dollar + 1;
        if (i < replacement.size() && replacement[i] == '$') {
            out += '$';
            ++i;
            continue;
        }
        if (i < replacement.size() && replacement[i] == '{') {
            auto close = replacement.find('}', i + 1);
            if (close != std::string_view::npos && close > i + 1) {
                reference(replacement.substr(i + 1, close - i - 1));
                i = close + 1;
                continue;
            }
            out += '$';
            continue;
        }
        std::size_t end = i;
        while (end < replacement.size() && is_name_character(replacement[end])) ++end;
        if (end == i) {
            out += '$';
            continue;
        }
        reference(replacement.substr(i, end - i));
        i = end;
    }
}

Result<ReplaceResult> run_replace(ReplaceRequest const& request, MatchLimits limits) {
    auto regex = build_regex(request.query, limits);
    if (!regex) return fail(regex.error());
    bool expand = request.query.regex && request.replacement.find('$') != std::string::npos;
    ReplaceResult result;
    std::vector<std::string> changed; // as listed
    for (auto const& listed : request.paths) {
        std::string path = joined(request.query.root, listed);
        auto text = read_text_file(path);
        if (!text) continue;
        std::uint64_t count = 0;
        std::string replaced;
        std::size_t copied = 0;
        PcreGroups groups(**regex, *text);
        auto matched = for_each_match(**regex, *text, [&](Span span) {
            if (span.end > span.start) ++count;
            replaced.append(*text, copied, span.start - copied);
            if (expand) expand_replacement(request.replacement, groups, replaced);
            else replaced += request.replacement;
            copied = span.end;
            return true;
        });
        if (!matched) return fail(with_changed(matched.error(), changed));
        if (count == 0) continue;
        replaced.append(*text, copied);
        if (int error = rewrite_in_place(path, replaced, *text))
            return fail(with_changed("no se pudo escribir " + listed + ": " + base::system_text(error), changed));
        ++result.files;
        result.replacements += count;
        changed.push_back(listed);
    }
    return result;
}

} // namespace search
