#include "git/git.h"

#include "base/path_text.h"
#include "base/text.h"
#include "git/detail/invoke.h"
#include "git/detail/lines.h"

#include <algorithm>
#include <charconv>
#include <future>
#include <memory>
#include <tuple>

namespace git {
namespace {

// An unsigned decimal number with an optional leading "+", the whole text; nullopt otherwise.
template <class T>
std::optional<T> read_number(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    T value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

void read_branch_header(std::string_view header, GitStatus& status) {
    for (std::string_view prefix : {"No commits yet on ", "Initial commit on "}) {
        if (header.starts_with(prefix)) {
            status.branch = base::trim(header.substr(prefix.size()));
            return;
        }
    }
    if (header.starts_with("HEAD (no branch)")) {
        status.branch = "HEAD";
        status.detached = true;
        return;
    }
    std::string_view head = header;
    std::string_view tracking;
    if (auto bracket = header.find(" ["); bracket != std::string_view::npos) {
        head = header.substr(0, bracket);
        tracking = header.substr(bracket + 2);
        while (tracking.ends_with(']')) tracking.remove_suffix(1);
    }
    if (auto dots = head.find("..."); dots != std::string_view::npos) {
        status.branch = head.substr(0, dots);
        status.upstream = std::string(head.substr(dots + 3));
    } else {
        status.branch = head;
    }
    while (!tracking.empty()) {
        auto comma = tracking.find(',');
        auto item = base::trim(tracking.substr(0, comma));
        tracking = comma == std::string_view::npos ? std::string_view() : tracking.substr(comma + 1);
        if (item == "gone") status.gone = true;
        else if (item.starts_with("ahead ")) status.ahead = read_number<std::uint32_t>(item.substr(6)).value_or(0);
        else if (item.starts_with("behind ")) status.behind = read_number<std::uint32_t>(item.substr(7)).value_or(0);
    }
}

} // namespace

GitStatus parse_status(std::string_view porcelain) {
    GitStatus status;
    // Every NUL ends a record, so the text after the last one is a record too (usually empty).
    std::vector<std::string_view> records;
    for (std::size_t start = 0;;) {
        auto nul = porcelain.find('\0', start);
        records.push_back(porcelain.substr(start, nul == std::string_view::npos ? nul : nul - start));
        if (nul == std::string_view::npos) break;
        start = nul + 1;
    }
    for (std::size_t i = 0; i < records.size(); ++i) {
        std::string_view record = records[i];
        if (record.size() < 3) continue;
        if (record.starts_with("## ")) {
            read_branch_header(base::lossy_utf8(record.substr(3)), status);
            continue;
        }
        if (record.size() == 3) continue;
        StatusEntry entry;
        entry.index = base::lossy_utf8(record.substr(0, 1));
        entry.worktree = base::lossy_utf8(record.substr(1, 1));
        entry.path = base::path_text(record.substr(3));
        // git sends the source after a rename or copy on either side (an intent-to-add rename is " R").
        auto renamed = [](std::string const& letter) { return letter == "R" || letter == "C"; };
        if ((renamed(entry.index) || renamed(entry.worktree)) && i + 1 < records.size()) {
            entry.orig = base::path_text(records[++i]);
        }
        if (status.entries.size() >= MAX_STATUS_ENTRIES) {
            status.truncated = true;
            continue;
        }
        status.entries.push_back(std::move(entry));
    }
    return status;
}

std::pair<std::uint64_t, std::uint64_t> sum_numstat(std::string_view text) {
    std::uint64_t added = 0, removed = 0;
    for (auto line : detail::split_lines(text)) {
        auto tab = line.find('\t');
        added += read_number<std::uint64_t>(line.substr(0, tab)).value_or(0);
        if (tab == std::string_view::npos) continue;
        auto rest = line.substr(tab + 1);
        removed += read_number<std::uint64_t>(rest.substr(0, rest.find('\t'))).value_or(0);
    }
    return {added, removed};
}

Result<GitStatus> status_entries(std::string const& folder) {
    // The paths as bytes: a name that is not UTF-8 reaches the page in its escaped text form.
    auto porcelain = detail::query_git_bytes(folder, {"status", "--porcelain=v1", "-z", "-b", "--untracked-files=normal"});
    if (!porcelain) return fail(porcelain.error());
    return parse_status(*porcelain);
}

Result<StatusLines> status_lines(std::string const& folder, std::vector<std::string> const& untracked) {
    for (auto const& path : untracked) {
        bool outside = path.starts_with('/');
        for (std::string_view rest = path; !outside && !rest.empty();) {
            auto slash = rest.find('/');
            auto component = rest.substr(0, slash);
            outside = component == "." || component == "..";
            rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        }
        if (outside) return fail("ruta fuera del repositorio: " + path);
    }
    // The index side compares no files on disk: it runs beside the working-tree side rather than after it.
    auto staged_promise = std::make_shared<std::promise<Result<std::string>>>();
    auto staged_future = staged_promise->get_future();
    proc::run_blocking([folder, staged_promise] {
        try {
            staged_promise->set_value(query_git(folder, {"diff", "--no-ext-diff", "--cached", "--numstat"}));
        } catch (...) {
            staged_promise->set_exception(std::current_exception());
        }
    });
    StatusLines lines;
    if (auto unstaged = query_git(folder, {"diff", "--no-ext-diff", "--numstat"})) {
        std::tie(lines.unstaged_added, lines.unstaged_removed) = sum_numstat(*unstaged);
    }
    lines.unstaged_added += untracked_lines(folder, untracked);
    if (auto staged = staged_future.get()) {
        std::tie(lines.staged_added, lines.staged_removed) = sum_numstat(*staged);
    }
    return lines;
}

Result<GitStatus> status(std::string const& folder) {
    auto status = status_entries(folder);
    if (!status) return status;
    // git's paths never climb out of the folder, so the counts are never refused here.
    std::vector<std::string> untracked;
    for (auto const& path : untracked_paths(status->entries)) untracked.push_back(base::path_bytes(path).value_or(path));
    if (auto lines = status_lines(folder, untracked)) {
        status->staged_added = lines->staged_added;
        status->staged_removed = lines->staged_removed;
        status->unstaged_added = lines->unstaged_added;
        status->unstaged_removed = lines->unstaged_removed;
    }
    return status;
}

} // namespace git
