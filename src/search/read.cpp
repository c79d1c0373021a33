#include "base/text.h"
#include "fs/fs.h"
#include "search/search.h"

#include <sys/stat.h>

namespace search {

bool read_text_file(std::string const& path, std::string& text) {
    struct stat status {};
    if (!fs::read_limited(path, TEXT_FILE_LIMIT, &status, text)) return false;
    std::string_view head = std::string_view(text).substr(0, 8000);
    if (head.find('\0') != std::string_view::npos || !base::is_utf8(text)) {
        text.clear();
        return false;
    }
    return true;
}

std::optional<std::string> read_text_file(std::string const& path) {
    std::string text;
    if (!read_text_file(path, text)) return std::nullopt;
    return text;
}

} // namespace search
