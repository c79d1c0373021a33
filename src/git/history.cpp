#include "git/git.h"

#include "base/text.h"
#include "git/detail/empty_tree.h"
#include "git/detail/invoke.h"
#include "git/detail/lines.h"
#include "git/detail/walks.h"

#include <algorithm>
#include <map>

namespace git {
namespace {

constexpr char const* RECORD_FORMAT = "%H%x1f%P%x1f%an%x1f%ae%x1f%at%x1f%D%x1f%s%x1e";

std::string invalid_revision(std::string const& revision) { return "revisión inválida: " + revision; }

std::vector<CommitInfo> parse_log(std::string_view text) {
    std::vector<CommitInfo> commits;
    for (auto piece : detail::split(text, "\x1e"))
        if (auto commit = parse_commit_record(piece)) commits.push_back(std::move(*commit));
    return commits;
}

// HEAD is unborn when the quiet HEAD probe answers "no" (outside a repository git fails with 128 instead).
bool unborn_head(std::string const& folder) {
    auto head = probe_git(folder, {"rev-parse", "--verify", "-q", "HEAD"});
    return head && !head->yes;
}

// A repository whose HEAD is unborn: git's English complaint, or, in any language, the HEAD probe.
bool has_no_commits(std::string const& folder, std::string const& error) {
    return error.find("does not have any commits") != std::string::npos || unborn_head(folder);
}

using Counts = std::map<std::string, std::pair<std::int64_t, std::int64_t>, std::less<>>;

Counts read_numstat(std::string_view text) {
    Counts counts;
    for (auto line : detail::split_lines(text)) {
        auto first = line.find('\t');
        auto added = line.substr(0, first);
        std::string_view removed, path;
        if (first != std::string_view::npos) {
            auto rest = line.substr(first + 1);
            auto second = rest.find('\t');
            removed = rest.substr(0, second);
            if (second != std::string_view::npos) path = rest.substr(second + 1);
        }
        counts[numstat_new_path(path)] = {detail::read_int64(added).value_or(0), detail::read_int64(removed).value_or(0)};
    }
    return counts;
}

std::optional<ChangedFile> parse_name_status_line(std::string_view line, Counts const& counts) {
    auto fields = detail::split(line, "\t");
    if (fields.size() < 2) return std::nullopt;
    ChangedFile file;
    if (fields.size() >= 3) {
        file.path = fields[2];
        file.orig = std::string(fields[1]);
    } else {
        file.path = fields[1];
    }
    file.status = fields[0].empty() ? "M" : std::string(fields[0].substr(0, 1));
    if (auto found = counts.find(file.path); found != counts.end())
        std::tie(file.additions, file.deletions) = found->second;
    return file;
}

std::string collapse_double_slashes(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '/') ++i;
    }
    return out;
}

} // namespace

std::optional<CommitInfo> parse_commit_record(std::string_view record) {
    while (record.starts_with('\n')) record.remove_prefix(1);
    if (record.empty()) return std::nullopt;
    auto fields = detail::split(record, "\x1f");
    if (fields.size() < 6) return std::nullopt;
    CommitInfo commit;
    commit.hash = fields[0];
    auto parents = base::collapse_white_space(fields[1]);
    if (!parents.empty())
        for (auto parent : detail::split(parents, " ")) commit.parents.emplace_back(parent);
    commit.author = fields[2];
    commit.email = fields[3];
    commit.time = detail::read_int64(base::trim(fields[4])).value_or(0);
    for (auto ref : detail::split(fields[5], ", "))
        if (auto item = base::trim(ref); !item.empty()) commit.refs.emplace_back(item);
    if (fields.size() > 6) commit.subject = fields[6];
    return commit;
}

namespace detail {

std::vector<std::string> walk_args(bool all) {
    std::vector<std::string> args = {"log", "--topo-order", "--decorate=full", std::string("--pretty=format:") + RECORD_FORMAT};
    if (all) args.emplace_back("--all");
    return args;
}

} // namespace detail

Result<std::vector<CommitInfo>> log(std::string const& folder, LogQuery const& query) {
    auto const limit = std::clamp(query.limit, std::uint32_t{1}, MAX_LOG_LIMIT);
    auto const skip = query.skip;
    bool const all = query.all;
    auto const& file = query.file;
    // Asked first: git's refusal of an unborn HEAD would be logged as a failed run. With --all git
    // just lists nothing.
    if (!all && unborn_head(folder)) return std::vector<CommitInfo>{};
    if (!file) {
        if (auto page = detail::walk_page(folder, limit, skip, all)) {
            if (!*page && has_no_commits(folder, page->error())) return std::vector<CommitInfo>{};
            return std::move(*page);
        }
    }
    // The page on its own: a file's history, or where the refs could not be read (git then says why).
    auto args = detail::walk_args(all);
    args.insert(args.end(), {"-n", std::to_string(limit), "--skip", std::to_string(skip)});
    Result<std::string> listed;
    if (file) {
        args.insert(args.end(), {"--follow", "--", *file});
        // ":foo" or "[id].tsx" follow that file only.
        listed = detail::query_git_literal(folder, std::move(args));
    } else {
        listed = query_git(folder, std::move(args));
    }
    if (!listed) {
        if (has_no_commits(folder, listed.error())) return std::vector<CommitInfo>{};
        return fail(listed.error());
    }
    return parse_log(*listed);
}

std::string numstat_new_path(std::string_view path) {
    auto open = path.find('{');
    auto close = open == std::string_view::npos ? std::string_view::npos : path.find('}', open);
    if (close != std::string_view::npos) {
        auto inner = path.substr(open + 1, close - open - 1);
        if (auto arrow = inner.find(" => "); arrow != std::string_view::npos) {
            auto renamed = inner.substr(arrow + 4);
            renamed = renamed.substr(0, renamed.find(" => "));
            std::string joined(path.substr(0, open));
            joined += renamed;
            joined += path.substr(close + 1);
            return collapse_double_slashes(joined);
        }
    }
    if (auto arrow = path.find(" => "); arrow != std::string_view::npos) return std::string(path.substr(arrow + 4));
    return std::string(path);
}

Result<CommitDetail> commit_detail(std::string const& folder, std::string const& hash) {
    // Read as an option otherwise ("--output=<file>" would overwrite that file).
    if (hash.starts_with('-')) return fail(invalid_revision(hash));
    auto shown = query_git(folder, {"show", "--no-patch", "--decorate=full", std::string("--pretty=format:") + RECORD_FORMAT + "%b",
                                    "--end-of-options", hash});
    if (!shown) return fail(shown.error());
    std::string_view text = *shown;
    auto separator = text.find('\x1e');
    auto header = text.substr(0, separator);
    auto commit = parse_commit_record(header);
    if (!commit) return fail("commit no encontrado");
    CommitDetail detail;
    if (separator != std::string_view::npos) detail.body = base::trim(text.substr(separator + 1));
    detail.parent = commit->parents.empty() ? std::string(detail::empty_tree_for(commit->hash)) : commit->parents[0];
    detail.commit = std::move(*commit);
    auto kinds = query_git(folder, {"diff", "-M", "--name-status", "--end-of-options", detail.parent, hash});
    if (!kinds) return fail(kinds.error());
    auto numstat = query_git(folder, {"diff", "-M", "--numstat", "--end-of-options", detail.parent, hash});
    if (!numstat) return fail(numstat.error());
    auto counts = read_numstat(*numstat);
    for (auto line : detail::split_lines(*kinds))
        if (auto file = parse_name_status_line(line, counts)) detail.files.push_back(std::move(*file));
    return detail;
}

} // namespace git
