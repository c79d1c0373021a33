// The table of the test programs: the program's own files and the pages the whole-program tests drive
// (ui/dist-checks), as one sorted list. Linked in place of the library's table(), which only knows the
// program's own files.
#include "framework/assets.h"

#include <algorithm>
#include <vector>

namespace framework::assets {

namespace detail {
// Defined in the generated ui_test_pages.cpp.
std::span<Entry const> test_pages_table();
} // namespace detail

std::span<Entry const> table() {
    static std::vector<Entry> const entries = [] {
        auto own = detail::generated_table();
        auto pages = detail::test_pages_table();
        std::vector<Entry> all(own.begin(), own.end());
        all.insert(all.end(), pages.begin(), pages.end());
        std::ranges::sort(all, {}, &Entry::path);
        return all;
    }();
    return entries;
}

} // namespace framework::assets
