#include "core/projects.h"

#include "fs/app_folder.h"
#include "fs/atomic.h"
#include "fs/fs.h"
#include "json/json.h"
#include "base/text.h"

#include <sstream>
#include <sys/stat.h>

namespace core {
namespace {

constexpr std::string_view RECENT_FILE = "recent_projects.json";
constexpr std::string_view LAST_FILE = "last_project.txt";
constexpr std::size_t KEPT_PROJECTS = 12;

// A list of a dozen folders; anything much bigger was not written by the program.
constexpr std::uint64_t PROJECTS_FILE_LIMIT = std::uint64_t{1} << 20;

std::optional<std::string> read_file(std::string const& path) {
    auto bytes = fs::read_limited(path, PROJECTS_FILE_LIMIT, nullptr);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

std::optional<std::string> read_utf8(std::optional<std::string> const& path) {
    if (!path) return std::nullopt;
    auto text = read_file(*path);
    if (!text || base::lossy_utf8(*text) != *text) return std::nullopt;
    return text;
}

std::string_view normalised(std::string_view folder, std::string& storage) {
    storage.assign(folder);
    for (char& c : storage)
        if (c == '\\') c = '/';
    while (!storage.empty() && storage.back() == '/') storage.pop_back();
    return storage;
}

bool is_folder(std::string const& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

std::optional<std::string> app_file(framework::AppHandle app, std::string_view name) {
    return fs::app_file(app.config().identifier, name);
}

std::vector<std::string> load_recent_projects(framework::AppHandle app) {
    if (auto text = read_utf8(app_file(app, RECENT_FILE))) {
        auto list = json::read_text<std::vector<std::string>>(*text);
        if (list && !list->empty()) return std::move(*list);
    }
    if (auto text = read_utf8(app_file(app, LAST_FILE))) {
        auto trimmed = base::trim(*text);
        if (!trimmed.empty()) return {std::string(trimmed)};
    }
    return {};
}

bool same_project(std::string_view a, std::string_view b) {
    std::string left, right;
    return normalised(a, left) == normalised(b, right);
}

std::string recent_projects_text(std::vector<std::string> const& folders) {
    return json::dump(nlohmann::ordered_json(folders), 2);
}

void remember_project(framework::AppHandle app, std::string const& folder) {
    auto list = load_recent_projects(app);
    std::erase_if(list, [&](std::string const& entry) { return same_project(entry, folder); });
    list.insert(list.begin(), folder);
    if (list.size() > KEPT_PROJECTS) list.resize(KEPT_PROJECTS);
    if (auto path = app_file(app, RECENT_FILE)) {
        // A hand-edited file that no longer reads is kept, not overwritten.
        if (auto old = read_file(*path); old && !json::read_text<std::vector<std::string>>(base::lossy_utf8(*old)))
            (void)fs::keep_aside(*path);
        (void)fs::replace_file(*path, recent_projects_text(list), fs::SETTINGS_MODE);
    }
    if (auto path = app_file(app, LAST_FILE)) (void)fs::replace_file(*path, folder, fs::SETTINGS_MODE);
}

std::vector<std::string> list_recent_projects(framework::AppHandle app) {
    std::vector<std::string> kept;
    for (auto& entry : load_recent_projects(app)) {
        if (!is_folder(entry)) continue;
        bool seen = false;
        for (auto const& earlier : kept) seen = seen || same_project(earlier, entry);
        if (!seen) kept.push_back(std::move(entry));
    }
    return kept;
}

} // namespace core
