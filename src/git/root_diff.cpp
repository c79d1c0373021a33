#include "git/git.h"

#include "git/detail/invoke.h"
#include "base/text.h"

namespace git {

Result<std::string> root(std::string const& folder) {
    auto top = query_git(folder, {"rev-parse", "--show-toplevel"});
    if (!top) return fail(top.error());
    return std::string(base::trim(*top));
}

Result<std::string> diff_file(std::string const& worktree, std::string const& file, Changes changes) {
    std::vector<std::string> args = {"diff"};
    if (changes == Changes::staged) args.emplace_back("--cached");
    args.insert(args.end(), {"--no-ext-diff", "--", file});
    return detail::query_git_literal(worktree, std::move(args));
}

} // namespace git
