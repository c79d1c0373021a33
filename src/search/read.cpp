#include "base/text.h"
#include "fs/fs.h"
#include "search/search.h"

#include <sys/stat.h>

namespace search {

std::optional<std::string> read_text_file(std::string const& path) {
    struct stat status {};
    auto bytes = fs::read_limited(path, TEXT_FILE_LIMIT, &status);
    if (!bytes) return std::nullopt;
    std::string_view head = std::string_view(*bytes).substr(0, 8000);
    if (head.find('\0') != std::string_view::npos) return std::nullopt;
    if (!base::is_utf8(*bytes)) return std::nullopt;
    return std::move(*bytes);
}

} // namespace search
