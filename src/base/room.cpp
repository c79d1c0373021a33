#include "base/room.h"

#include <cstdint>
#include <sys/mman.h>

namespace base {

void make_room(std::string& into, std::size_t wanted) {
    constexpr std::size_t HUGE_PAGE = 2 * 1024 * 1024;
    if (wanted < 2 * HUGE_PAGE) {
        into.reserve(wanted);
        return;
    }
    if (wanted <= into.capacity()) return;
    std::string bigger;
    bigger.reserve(wanted);
    auto const start = (reinterpret_cast<std::uintptr_t>(bigger.data()) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    auto const end = (reinterpret_cast<std::uintptr_t>(bigger.data()) + bigger.capacity()) & ~(HUGE_PAGE - 1);
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
    bigger.append(into);
    into.swap(bigger);
}

} // namespace base
