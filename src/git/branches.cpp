#include "git/git.h"

#include "base/text.h"
#include "git/detail/lines.h"

namespace git {
namespace {

constexpr char const* BRANCH_FORMAT = "--format=%(refname)%1f%(refname:short)%1f%(HEAD)%1f%(upstream:short)%1f"
                                      "%(committerdate:unix)%1f%(subject)";

std::string invalid_branch(std::string const& name) { return "nombre de rama inválido: " + name; }

// A failure of the question itself (no repository) counts as a name that does not resolve.
bool resolves(std::string const& folder, std::string const& name) {
    auto found = probe_git(folder, {"rev-parse", "--verify", "--quiet", name});
    return found && found->yes;
}

Status final_checkout(std::string const& folder, std::vector<std::string> args) {
    args.insert(args.begin(), "checkout");
    // Without it a name that is no ref is taken for a path, and its changes are thrown away.
    args.emplace_back("--");
    if (auto ran = run_git(folder, std::move(args)); !ran) return fail(ran.error());
    return {};
}

} // namespace

std::optional<BranchInfo> parse_branch_line(std::string_view line) {
    auto fields = detail::split(line, "\x1f");
    if (fields.size() < 2) return std::nullopt;
    BranchInfo branch;
    branch.full = fields[0];
    branch.name = fields[1];
    if (branch.full.ends_with("/HEAD") || fields.size() < 3) return std::nullopt;
    branch.current = fields[2] == "*";
    if (fields.size() > 3 && !fields[3].empty()) branch.upstream = std::string(fields[3]);
    if (fields.size() > 4) branch.time = detail::read_int64(fields[4]).value_or(0);
    if (fields.size() > 5) branch.subject = fields[5];
    branch.remote = branch.full.starts_with("refs/remotes/");
    return branch;
}

Result<std::vector<BranchInfo>> branches(std::string const& folder) {
    auto listing = query_git(folder, {"for-each-ref", "--sort=-committerdate", BRANCH_FORMAT, "refs/heads", "refs/remotes"});
    if (!listing) return fail(listing.error());
    std::vector<BranchInfo> out;
    for (auto line : detail::split_lines(*listing))
        if (auto branch = parse_branch_line(line)) out.push_back(std::move(*branch));
    return out;
}

Result<std::string> default_branch(std::string const& folder) {
    // With --quiet a missing or plain origin/HEAD (a remote added by hand) answers exit 1, not git's 128
    // of a real failure.
    auto head = probe_git(folder, {"symbolic-ref", "--quiet", "--short", "refs/remotes/origin/HEAD"});
    if (head && head->yes) {
        auto name = base::trim(head->text);
        if (!name.empty()) return std::string(name);
    }
    for (auto const* candidate : {"origin/main", "origin/master", "main", "master"})
        if (resolves(folder, candidate)) return std::string(candidate);
    return fail("no se encontró la rama por defecto");
}

Status checkout(std::string const& folder, std::string const& branch, CheckoutOptions const& options) {
    auto const& from = options.from;
    if (branch.starts_with('-')) return fail(invalid_branch(branch));
    if (from && from->starts_with('-')) return fail(invalid_branch(*from));
    if (options.create) {
        std::vector<std::string> args = {"-b", branch};
        // Started from a remote-tracking branch, git would make it the upstream, and the first push
        // would then go to that branch (or be refused) instead of setting one of the new branch's own.
        if (from) args.insert(args.end(), {"--no-track", *from});
        return final_checkout(folder, std::move(args));
    }
    if (!resolves(folder, "refs/remotes/" + branch)) return final_checkout(folder, {branch});
    auto slash = branch.find('/');
    std::string local = slash == std::string::npos ? branch : branch.substr(slash + 1);
    if (local.starts_with('-')) return fail(invalid_branch(local));
    // An existing local branch is switched to as it is, not moved to the remote one.
    if (resolves(folder, "refs/heads/" + local)) return final_checkout(folder, {local});
    return final_checkout(folder, {"--track", branch});
}

} // namespace git
