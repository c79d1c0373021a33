#include "git/git.h"

#include "fs/trash.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>

namespace git {
namespace {

bool has_head(std::string const& folder) {
    auto head = probe_git(folder, {"rev-parse", "--verify", "--quiet", "HEAD"});
    return head && head->yes;
}

Status dropped_output(Result<std::string> const& ran) {
    if (!ran) return fail(ran.error());
    return {};
}

std::optional<std::string> real_path(std::string const& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}

enum class Place { inside, outside, git_folder };

// Where `path` lies against the repository's top folder `top`; both are real paths.
Place place_of(std::string const& path, std::string const& top) {
    if (path == top) return Place::inside;
    std::string const base = top == "/" ? top : top + "/";
    if (!path.starts_with(base)) return Place::outside;
    std::string_view rest = std::string_view(path).substr(base.size());
    return rest == ".git" || rest.starts_with(".git/") ? Place::git_folder : Place::inside;
}

std::string outside(std::string const& entry) { return "ruta fuera del repositorio: " + entry; }
std::string git_internal(std::string const& entry) { return "ruta interna de git: " + entry; }

// The untracked entries as paths to trash, checked before anything runs: an entry that is absolute,
// climbs with "..", or whose folder resolves outside the repository refuses the whole request as
// outside it; one that names a ".git" or whose folder resolves into the repository's own refuses it as
// git's. The last component is not followed, so an untracked link goes to the trash as a link.
// Entries that are empty after their trailing "/" or whose folder is gone are dropped.
Result<std::vector<std::string>> untracked_targets(std::string const& folder, std::vector<std::string> const& entries) {
    std::vector<std::string> targets;
    std::optional<std::string> top;
    for (auto const& entry : entries) {
        std::string_view path = entry;
        while (path.ends_with('/')) path.remove_suffix(1);
        if (path.empty()) continue;
        if (path.starts_with('/')) return fail(outside(entry));
        for (std::string_view rest = path; !rest.empty();) {
            auto slash = rest.find('/');
            auto component = rest.substr(0, slash);
            if (component == "." || component == "..") return fail(outside(entry));
            if (component == ".git") return fail(git_internal(entry));
            rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        }
        if (!top) {
            top = real_path(folder);
            if (!top) return fail("la carpeta no existe: " + folder);
        }
        auto slash = path.rfind('/');
        std::string_view parent = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
        std::string_view name = path.substr(slash == std::string_view::npos ? 0 : slash + 1);
        auto real_parent = real_path(parent.empty() ? *top : *top + "/" + std::string(parent));
        if (!real_parent) continue; // its folder is gone, so is the entry
        switch (place_of(*real_parent, *top)) {
        case Place::outside: return fail(outside(entry));
        case Place::git_folder: return fail(git_internal(entry));
        case Place::inside: break;
        }
        targets.push_back((*real_parent == "/" ? "" : *real_parent) + "/" + std::string(name));
    }
    return targets;
}

} // namespace

Status stage(std::string const& folder, std::vector<std::string> const& files) {
    return run_git_pathspec(folder, {"add", "-A"}, files);
}

Status stage_all(std::string const& folder) { return dropped_output(run_git(folder, {"add", "-A"})); }

Status unstage(std::string const& folder, std::vector<std::string> const& files) {
    if (has_head(folder)) return run_git_pathspec(folder, {"restore", "--staged"}, files);
    return run_git_pathspec(folder, {"rm", "--cached", "-r", "--quiet", "--ignore-unmatch"}, files);
}

Status unstage_all(std::string const& folder) {
    if (has_head(folder)) return dropped_output(run_git(folder, {"reset", "--quiet"}));
    return dropped_output(run_git(folder, {"rm", "--cached", "-r", "--quiet", "--ignore-unmatch", "--", "."}));
}

Status discard(std::string const& folder, std::vector<std::string> const& tracked, std::vector<std::string> const& untracked) {
    auto targets = untracked_targets(folder, untracked);
    if (!targets) return fail(targets.error());
    if (auto restored = run_git_pathspec(folder, {"restore", "--worktree"}, tracked); !restored) return restored;
    std::vector<std::string> present;
    for (auto& target : *targets) {
        struct stat info {};
        if (lstat(target.c_str(), &info) == 0) present.push_back(std::move(target));
    }
    if (present.empty()) return {};
    return fs::trash(present);
}

Status apply_patch(std::string const& folder, std::string const& patch, PatchTarget target) {
    std::vector<std::string> args = {"apply", "--whitespace=nowarn", "--unidiff-zero"};
    if (target.index) args.emplace_back("--cached");
    if (target.reversed) args.emplace_back("-R");
    args.emplace_back("-");
    return dropped_output(run_git_stdin(folder, std::move(args), patch));
}

} // namespace git
