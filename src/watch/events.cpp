#include "watch/watch.h"

#include "base/path_text.h"
#include "base/text.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_set>

namespace watch {
namespace {

constexpr std::array<std::string_view, 9> SKIPPED{"node_modules", "target", ".next",    ".venv",      ".turbo",
                                                  ".cache",       ".gradle", "coverage", "__pycache__"};
constexpr std::array<std::string_view, 5> GIT_STATE{"HEAD", "index", "ORIG_HEAD", "FETCH_HEAD", "MERGE_HEAD"};

template <std::size_t N>
bool contains(std::array<std::string_view, N> const& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::vector<std::string> components_of(std::string_view relative) {
    std::vector<std::string> parts;
    while (!relative.empty()) {
        auto slash = relative.find('/');
        std::string_view part = relative.substr(0, slash);
        relative = slash == std::string_view::npos ? std::string_view{} : relative.substr(slash + 1);
        if (part.empty() || part == "." || part == "..") continue;
        parts.push_back(base::lossy_utf8(part));
    }
    return parts;
}

std::string trimmed_root(std::string const& root) {
    std::string out = root;
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

} // namespace

std::optional<FsChange> on_events(std::string const& root_path, std::string const& root_text, Batch const& batch) {
    std::string const root = trimmed_root(root_path);
    std::string const prefix = root == "/" ? root : root + "/";
    FsChange change;
    change.root = base::path_text(root_text);
    std::unordered_set<std::string> seen;
    auto add = [&](std::string const& path) {
        std::string text = base::path_text(path);
        if (seen.insert(text).second) change.paths.push_back(std::move(text));
    };
    if (batch.overflow) {
        add(root);
        change.git = true;
    }
    for (auto const& path : batch.paths) {
        std::string_view relative;
        if (trimmed_root(path) == root) {
            relative = {};
        } else if (path.starts_with(prefix)) {
            relative = std::string_view(path).substr(prefix.size());
        } else {
            continue;
        }
        auto parts = components_of(relative);
        if (parts.empty()) {
            add(path);
            continue;
        }
        auto git = std::find(parts.begin(), parts.end(), ".git");
        if (git != parts.end()) {
            std::size_t const after = static_cast<std::size_t>(parts.end() - git) - 1;
            if ((after == 1 && contains(GIT_STATE, *(git + 1))) || (after >= 2 && *(git + 1) == "refs")) change.git = true;
            continue;
        }
        if (std::any_of(parts.begin(), parts.end(), [](std::string const& part) { return contains(SKIPPED, part); })) continue;
        std::string const& last = parts.back();
        if (last.find(".pellmorane-") != std::string::npos && last.ends_with(".tmp")) continue;
        add(path);
    }
    if (change.paths.empty() && !change.git) return std::nullopt;
    return change;
}

} // namespace watch
