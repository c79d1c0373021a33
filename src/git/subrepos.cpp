#include "git/git.h"

#include "base/path_text.h"
#include "fs/walk.h"

#include <algorithm>
#include <array>
#include <sys/stat.h>

namespace git {
namespace {

constexpr std::size_t DEEPEST_LEVEL = 3;

// Compared exactly: "Build" or "Node_Modules" are entered.
constexpr std::array<std::string_view, 9> SKIPPED = {"node_modules", "target", "build",  "dist",       "out",
                                                     "coverage",     "venv",   "vendor", "__pycache__"};

bool is_folder(std::string const& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A ".git" folder, or the ".git" file of a submodule or linked work tree.
bool holds_git(std::string const& folder) {
    struct stat info {};
    std::string const marker = folder.empty() || folder.back() == '/' ? folder + ".git" : folder + "/.git";
    return ::stat(marker.c_str(), &info) == 0;
}

bool skipped(std::string_view name) {
    return name.starts_with('.') || std::find(SKIPPED.begin(), SKIPPED.end(), name) != SKIPPED.end();
}

} // namespace

Result<std::vector<std::string>> subrepos(std::string const& folder) {
    if (!is_folder(folder)) return fail("la carpeta no existe: " + folder);
    std::vector<std::string> found;
    if (holds_git(folder)) found.push_back(base::path_text(folder));
    fs::WalkOptions options;
    options.ignore_files = false;
    // The depth bound also ends walks through links that loop.
    options.follow_links = true;
    options.filter = [&found](fs::WalkEntry const& entry) {
        if (entry.depth > DEEPEST_LEVEL || entry.kind != fs::EntryKind::dir || skipped(entry.name)) return false;
        std::string path(entry.path);
        if (!holds_git(path)) return true;
        // Repositories inside a found one are not listed.
        found.push_back(base::path_text(path));
        return false;
    };
    fs::walk(folder, options, [](fs::WalkEntry const&) { return true; });
    std::sort(found.begin(), found.end());
    return found;
}

} // namespace git
