#include "gh/gh.h"

#include "base/text.h"

namespace gh {
namespace {

bool is_blank(std::string const& text) { return base::trim(text).empty(); }

std::vector<std::string> pr_args(std::string_view subcommand, std::uint64_t number) {
    return {"pr", std::string(subcommand), std::to_string(number)};
}

} // namespace

Result<std::string> pr_checkout(std::string const& folder, std::uint64_t number) {
    return run_gh(folder, pr_args("checkout", number));
}

Result<std::string> pr_ready(std::string const& folder, std::uint64_t number) {
    return run_gh(folder, pr_args("ready", number));
}

Result<std::string> pr_create(PrCreate request) {
    std::vector<std::string> args = {"pr", "create", "--title", std::move(request.title), "--body", std::move(request.body)};
    if (request.base && !is_blank(*request.base)) {
        // On the base as given: white space in front keeps its "origin/".
        std::string_view base = *request.base;
        while (base.starts_with("origin/")) base.remove_prefix(7);
        args.emplace_back("--base");
        args.emplace_back(base);
    }
    if (request.draft) args.emplace_back("--draft");
    auto out = run_gh(request.repo, std::move(args));
    if (!out) return out;
    return std::string(base::trim(*out));
}

Result<std::string> pr_merge(std::string const& folder, std::uint64_t number, MergeOptions const& options) {
    auto const& method = options.method;
    auto args = pr_args("merge", number);
    args.emplace_back(method == "rebase" ? "--rebase" : method == "merge" ? "--merge" : "--squash");
    if (options.delete_branch) args.emplace_back("--delete-branch");
    return run_gh(folder, std::move(args));
}

Result<std::string> pr_review(std::string const& folder, std::uint64_t number, std::string const& action,
                              std::string const& body) {
    auto args = pr_args("review", number);
    args.emplace_back(action == "request-changes" ? "--request-changes" : action == "approve" ? "--approve" : "--comment");
    if (!is_blank(body)) {
        args.emplace_back("--body");
        args.push_back(body);
    }
    return run_gh(folder, std::move(args));
}

Result<std::string> pr_comment(std::string const& folder, std::uint64_t number, std::string const& body) {
    auto args = pr_args("comment", number);
    args.emplace_back("--body");
    args.push_back(body);
    return run_gh(folder, std::move(args));
}

} // namespace gh
