#pragma once

// GitHub through the gh command-line tool, run as hidden child processes in the repository folder with the
// user's own sign-in; the program keeps no GitHub credentials. Every run goes through proc::run, so it is
// reported in the process log (a quiet run only when it fails).

#include "base/result.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gh {

// The text of every gh run when gh is not on PATH. It begins with NOT_INSTALLED_PREFIX and names the
// sign-in marker, as the interface expects.
inline constexpr std::string_view NOT_INSTALLED =
    "gh CLI no está instalado: instalalo con el gestor de paquetes (por ejemplo `sudo apt install gh`) y después `gh auth login`";
inline constexpr std::string_view NOT_INSTALLED_PREFIX = "gh CLI no está instalado";
inline constexpr std::string_view NOT_AUTHENTICATED = "gh no está autenticado: corré `gh auth login` en la terminal";
inline constexpr std::string_view SIGN_IN_MARKER = "gh auth login";

struct GhStatus {
    bool installed = false;
    bool authenticated = false;
    std::string message;
};

// One entry of the pull-request list.
struct PullRequest {
    std::uint64_t number = 0;
    std::string title;
    std::string author;
    std::string state;
    bool is_draft = false;
    std::string head_ref_name;
    std::string base_ref_name;
    std::string updated_at;
    std::string url;
    std::int64_t additions = 0;
    std::int64_t deletions = 0;
    std::string review_decision;
    std::string checks; // "failure", "pending", "success" or ""
    bool is_cross_repository = false;
};

// The argument of gh_pr_create.
struct PrCreate {
    std::string repo;
    std::string title;
    std::string body;
    std::optional<std::string> base;
    bool draft = false;
};

// The field lists handed to gh after "--json".
inline constexpr std::string_view LIST_FIELDS = "number,title,author,state,isDraft,headRefName,baseRefName,updatedAt,url,"
                                                "additions,deletions,reviewDecision,statusCheckRollup,isCrossRepository";
inline constexpr std::string_view VIEW_FIELDS = "number,title,body,author,state,isDraft,headRefName,baseRefName,url,additions,"
                                                "deletions,changedFiles,createdAt,updatedAt,mergeable,mergeStateStatus,"
                                                "reviewDecision,statusCheckRollup,reviews,comments,files,commits,labels";

// A logged gh run with `args`. Answers gh's output, or the runner's failure text with one rewrite: a
// failure naming SIGN_IN_MARKER (case-sensitive) becomes NOT_AUTHENTICATED, unless gh was not found.
Result<std::string> run_gh(std::string const& folder, std::vector<std::string> args);

// Whether gh is installed and signed in (a quiet `gh auth status`, whose signed-out answer is not logged
// as a failure); the message is gh's report or the runner's text. Never fails.
GhStatus status(std::string const& folder);

// Up to 50 pull requests in `state` ("open", "merged", "closed", "all"; passed on unchecked).
// Fails with run_gh's text, or "respuesta de gh inválida: {}" when the output is not one JSON array.
Result<std::vector<PullRequest>> pr_list(std::string const& folder, std::string const& state);
// gh's detail of one pull request as a generic value (object keys in byte order); fails as pr_list.
Result<nlohmann::json> pr_view(std::string const& folder, std::uint64_t number);
// Never fails: missing members and members of another type take the record's defaults.
PullRequest pull_request_from_json(nlohmann::json const& element);
// "failure" at the first failing check, else "pending" or "success"; "" for anything but a non-empty array.
std::string checks_summary(nlohmann::json const& rollup);

// The diff as gh prints it, untouched; a quiet run without the sign-in rewrite.
Result<std::string> pr_diff(std::string const& folder, std::uint64_t number);
Result<std::string> pr_checkout(std::string const& folder, std::uint64_t number);
Result<std::string> pr_ready(std::string const& folder, std::uint64_t number);
// Answers gh's output trimmed (the new pull request's address).
Result<std::string> pr_create(PrCreate request);
struct MergeOptions {
    std::string method;         // "rebase" or "merge", anything else squashes
    bool delete_branch = false; // the pull request's branch, once merged
};
Result<std::string> pr_merge(std::string const& folder, std::uint64_t number, MergeOptions const& options);
// `action` "request-changes" or "approve", anything else comments; a blank body is not passed.
Result<std::string> pr_review(std::string const& folder, std::uint64_t number, std::string const& action,
                              std::string const& body);
Result<std::string> pr_comment(std::string const& folder, std::uint64_t number, std::string const& body);

} // namespace gh
