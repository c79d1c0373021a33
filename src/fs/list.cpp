#include "fs/fs.h"
#include "fs/walk.h"

#include "base/path_text.h"

#include <fmt/core.h>

#include <algorithm>

namespace fs {

Result<std::vector<std::string>> list_files(std::string const& root, std::size_t limit) {
    struct stat status {};
    if (::stat(root.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return fail(fmt::format("la carpeta no existe: {}", root));
    std::vector<std::string> files;
    WalkOptions options;
    options.filter = tree_filter;
    walk(root, options, [&](WalkEntry const& entry) {
        if (entry.kind != EntryKind::file) return true;
        files.push_back(base::path_text(entry.relative));
        return files.size() < limit;
    });
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace fs
