#include "git/git.h"

#include "base/text.h"
#include "git/detail/lines.h"

#include <algorithm>
#include <charconv>

namespace git {
namespace {

std::optional<std::uint32_t> read_uint32(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// 40 (SHA-1) or 64 (SHA-256) hexadecimal digits.
bool is_object_id(std::string_view text) {
    if (text.size() != 40 && text.size() != 64) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

std::optional<std::string_view> after(std::string_view line, std::string_view prefix) {
    if (!line.starts_with(prefix)) return std::nullopt;
    return line.substr(prefix.size());
}

} // namespace

std::vector<BlameLine> parse_blame(std::string_view porcelain) {
    std::vector<BlameLine> lines;
    std::optional<BlameLine> current;
    for (auto line : detail::split_lines(porcelain)) {
        if (line.starts_with('\t')) {
            // The file line closes its record.
            if (current) lines.push_back(std::move(*current));
            current.reset();
            continue;
        }
        auto pieces = detail::split(line, " ");
        if (pieces.size() >= 2 && is_object_id(pieces[0]) && read_uint32(pieces[1])) {
            current = BlameLine{};
            current->hash = pieces[0];
            auto number = pieces.size() >= 3 ? read_uint32(pieces[2]) : std::nullopt;
            current->line = number.value_or(static_cast<std::uint32_t>(lines.size() + 1));
            continue;
        }
        if (!current) continue;
        if (auto rest = after(line, "author ")) current->author = *rest;
        else if (auto mail = after(line, "author-mail ")) {
            while (!mail->empty() && (mail->front() == '<' || mail->front() == '>')) mail->remove_prefix(1);
            while (!mail->empty() && (mail->back() == '<' || mail->back() == '>')) mail->remove_suffix(1);
            current->email = *mail;
        } else if (auto time = after(line, "author-time ")) current->time = detail::read_int64(base::trim(*time)).value_or(0);
        else if (auto subject = after(line, "summary ")) current->subject = *subject;
    }
    return lines;
}

Result<std::vector<BlameLine>> blame(std::string const& folder, std::string const& file,
                                     std::optional<std::string> const& contents) {
    // The file always follows "--": a name starting with "-" is a file.
    auto porcelain = contents ? run_git_stdin(folder, {"blame", "--line-porcelain", "--contents", "-", "--", file}, *contents)
                              : query_git(folder, {"blame", "--line-porcelain", "--", file});
    if (!porcelain) return fail(porcelain.error());
    return parse_blame(*porcelain);
}

} // namespace git
