#include "git/git.h"

#include "base/text.h"
#include "git/detail/empty_tree.h"
#include "git/detail/invoke.h"
#include "git/detail/lines.h"

namespace git {
namespace {

struct Cut {
    std::string text;
    bool truncated = false;
};

// The cut keeps the longest start that ends on a character boundary.
Cut cut_diff(std::string text, std::size_t limit) {
    if (text.size() <= limit) return {std::move(text), false};
    text.resize(base::cut_at_boundary(text, limit).size());
    return {std::move(text), true};
}

// git's diff, read only as far as the cut needs: a change of many megabytes is not held whole.
Result<Cut> cut_diff_of(std::string const& folder, std::vector<std::string> args, std::size_t limit) {
    auto diff = detail::query_git_start(folder, std::move(args), limit);
    if (!diff) return fail(diff.error());
    return cut_diff(std::move(*diff), limit);
}

std::vector<std::string> untracked_files(std::string const& folder) {
    std::vector<std::string> out;
    auto listing = query_git(folder, {"ls-files", "--others", "--exclude-standard"});
    if (!listing) return out;
    for (auto line : detail::split_lines(*listing)) {
        if (out.size() == MAX_UNTRACKED_LISTED) break;
        if (!base::trim(line).empty()) out.emplace_back(line);
    }
    return out;
}

} // namespace

Result<ChangesContext> changes_context(std::string const& folder) {
    // Without commits everything tracked counts as added.
    auto head = probe_git(folder, {"rev-parse", "--verify", "-q", "HEAD"});
    std::string base = head && head->yes ? "HEAD" : detail::empty_tree(folder);
    auto stat = query_git(folder, {"diff", "--stat", base});
    if (!stat) return fail(stat.error());
    auto cut = cut_diff_of(folder, {"diff", "--no-ext-diff", "-U3", base}, CHANGES_DIFF_LIMIT);
    if (!cut) return fail(cut.error());
    return ChangesContext{std::move(*stat), std::move(cut->text), untracked_files(folder), cut->truncated};
}

Result<DiffContext> staged_context(std::string const& folder) {
    auto stat = query_git(folder, {"diff", "--cached", "--stat"});
    if (!stat) return fail(stat.error());
    auto cut = cut_diff_of(folder, {"diff", "--cached", "--no-ext-diff", "-U2"}, MESSAGE_DIFF_LIMIT);
    if (!cut) return fail(cut.error());
    auto log = query_git(folder, {"log", "-n", "8", "--pretty=format:%s"});
    return DiffContext{std::move(*stat), log ? std::move(*log) : std::string(), std::move(cut->text), cut->truncated};
}

Result<DiffContext> range_context(std::string const& folder, std::string const& base) {
    // Read as an option otherwise ("--output=<file>" would write a file).
    if (base.starts_with('-')) return fail("revisión inválida: " + base);
    std::string const changed = base + "...HEAD";
    auto stat = query_git(folder, {"diff", "--stat", "--end-of-options", changed});
    if (!stat) return fail(stat.error());
    auto log = query_git(folder, {"log", "--pretty=format:- %s%n%b", "--end-of-options", base + "..HEAD"});
    if (!log) return fail(log.error());
    auto cut = cut_diff_of(folder, {"diff", "--no-ext-diff", "-U2", "--end-of-options", changed}, MESSAGE_DIFF_LIMIT);
    if (!cut) return fail(cut.error());
    return DiffContext{std::move(*stat), std::move(*log), std::move(cut->text), cut->truncated};
}

} // namespace git
