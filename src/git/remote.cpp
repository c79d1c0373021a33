#include "git/git.h"

#include "base/text.h"
#include "git/detail/lines.h"

namespace git {
namespace {

constexpr char const* NO_REMOTES = "el repo no tiene remotes configurados";

// "origin" when git lists it (exactly), else the first remote listed.
Result<std::string> push_remote(std::string const& folder) {
    auto listing = query_git(folder, {"remote"});
    if (!listing) return fail(NO_REMOTES);
    std::optional<std::string> first;
    for (auto line : detail::split_lines(*listing)) {
        auto name = base::trim(line);
        if (name.empty()) continue;
        if (name == "origin") return std::string(name);
        if (!first) first = std::string(name);
    }
    if (!first) return fail(NO_REMOTES);
    return *first;
}

} // namespace

Result<std::string> fetch(std::string const& folder, std::chrono::milliseconds timeout) {
    return run_git(folder, {"fetch", "--all", "--prune"}, timeout);
}

Result<std::string> pull(std::string const& folder, std::chrono::milliseconds timeout) {
    // No strategy option: the user's configuration decides between merge and rebase.
    return run_git(folder, {"pull"}, timeout);
}

Result<std::string> push(std::string const& folder, Force force, std::chrono::milliseconds timeout) {
    // Only the upstream matters here: the line counts are not computed.
    auto state = status_entries(folder);
    if (!state) return fail(state.error());
    std::vector<std::string> args = {"push"};
    if (force == Force::with_lease) args.emplace_back("--force-with-lease");
    if (!state->upstream || state->gone) {
        auto remote = push_remote(folder);
        if (!remote) return fail(remote.error());
        args.insert(args.end(), {"-u", *remote, "HEAD"});
    }
    return run_git(folder, std::move(args), timeout);
}

} // namespace git
