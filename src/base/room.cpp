#include "base/room.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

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

namespace base {

void Prefault::start(std::string& buffer) {
    stop();
    if (buffer.capacity() < LEAST) return;
    // madvise wants a page-aligned start.
    auto const page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    auto const first = (reinterpret_cast<std::uintptr_t>(buffer.data()) + page - 1) & ~(page - 1);
    auto const last = (reinterpret_cast<std::uintptr_t>(buffer.data()) + buffer.capacity()) & ~(page - 1);
    if (last <= first) return;
    m_stop = false;
    m_thread = std::thread([this, data = reinterpret_cast<char*>(first), size = last - first] {
        constexpr std::size_t STEP = 2 * 1024 * 1024;
        for (std::size_t at = 0; at < size && !m_stop.load(std::memory_order_relaxed); at += STEP)
            if (madvise(data + at, std::min(STEP, size - at), MADV_POPULATE_WRITE) != 0 && errno != EINTR) return;
    });
}

void Prefault::stop() {
    if (!m_thread.joinable()) return;
    m_stop = true;
    m_thread.join();
}

} // namespace base
