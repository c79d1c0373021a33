#include "base/cores.h"
#include "git/git.h"

#include "proc/proc.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace git {
namespace {

constexpr std::size_t UNTRACKED_LOOKED_AT = 500;
constexpr off_t UNTRACKED_MAX_SIZE = 5 * 1024 * 1024;
// Large reads: most untracked files are read in one or two calls.
constexpr std::size_t READ_BUFFER = 1024 * 1024;
constexpr std::size_t MAX_READERS = 8;

struct Scan {
    std::uint64_t line_feeds = 0;
    bool nul = false;
};

// Line feeds and NUL bytes of a piece in one pass, 16 bytes at a time.
Scan scan(char const* data, std::size_t size) {
    Scan out;
    std::size_t i = 0;
#if defined(__SSE2__)
    __m128i const newline = _mm_set1_epi8('\n');
    __m128i const zero = _mm_setzero_si128();
    __m128i nuls = zero;
    while (i + 16 <= size) {
        // Byte counters of at most 255 steps, then summed into 64-bit lanes.
        __m128i counts = zero;
        std::size_t const steps = std::min<std::size_t>(255, (size - i) / 16);
        for (std::size_t s = 0; s < steps; ++s, i += 16) {
            __m128i const bytes = _mm_loadu_si128(reinterpret_cast<__m128i const*>(data + i));
            counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(bytes, newline));
            nuls = _mm_or_si128(nuls, _mm_cmpeq_epi8(bytes, zero));
        }
        __m128i const sums = _mm_sad_epu8(counts, zero);
        out.line_feeds += static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
                          static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    }
    out.nul = _mm_movemask_epi8(nuls) != 0;
#endif
    for (; i < size; ++i) {
        out.line_feeds += data[i] == '\n';
        out.nul = out.nul || data[i] == '\0';
    }
    return out;
}

std::uint64_t count_with(std::string const& path, char* buffer) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > UNTRACKED_MAX_SIZE) return 0;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    std::uint64_t lines = 0;
    bool open_line = false;
    for (;;) {
        ssize_t n = ::read(fd, buffer, READ_BUFFER);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        auto const size = static_cast<std::size_t>(n);
        auto const found = scan(buffer, size);
        if (found.nul) {
            ::close(fd);
            return 0;
        }
        lines += found.line_feeds;
        open_line = buffer[size - 1] != '\n';
    }
    ::close(fd);
    return lines + (open_line ? 1 : 0);
}

} // namespace

std::uint64_t count_lines(std::string const& path) {
    auto buffer = std::make_unique_for_overwrite<char[]>(READ_BUFFER);
    return count_with(path, buffer.get());
}

std::vector<std::string> untracked_paths(std::vector<StatusEntry> const& entries) {
    std::vector<std::string> untracked;
    for (auto const& entry : entries)
        if (entry.index == "?" && entry.worktree == "?") untracked.push_back(entry.path);
    return untracked;
}

std::uint64_t untracked_lines(std::string const& folder, std::vector<std::string> const& untracked) {
    std::vector<std::string> paths;
    std::size_t looked_at = 0;
    for (auto const& path : untracked) {
        if (looked_at++ == UNTRACKED_LOOKED_AT) break;
        if (path.ends_with('/')) continue;
        paths.push_back(folder + "/" + path);
    }
    if (paths.empty()) return 0;

    // Several files at once: the calling thread reads too, and pool threads join it for larger lists.
    struct Shared {
        std::vector<std::string> paths;
        std::atomic<std::size_t> next{0};
        std::atomic<std::uint64_t> total{0};
        std::mutex mutex;
        std::condition_variable done;
        std::size_t running = 0;
    };
    auto shared = std::make_shared<Shared>();
    shared->paths = std::move(paths);
    auto work = [](Shared& s) {
        auto buffer = std::make_unique_for_overwrite<char[]>(READ_BUFFER);
        std::uint64_t sum = 0;
        for (std::size_t i; (i = s.next.fetch_add(1)) < s.paths.size();) sum += count_with(s.paths[i], buffer.get());
        s.total += sum;
    };
    std::size_t const cores = base::usable_cores();
    std::size_t const helpers = std::min({MAX_READERS, cores, (shared->paths.size() + 7) / 8}) - 1;
    shared->running = helpers;
    for (std::size_t h = 0; h < helpers; ++h) {
        proc::run_blocking([shared, work] {
            work(*shared);
            std::lock_guard lock(shared->mutex);
            if (--shared->running == 0) shared->done.notify_all();
        });
    }
    work(*shared);
    std::unique_lock lock(shared->mutex);
    shared->done.wait(lock, [&] { return shared->running == 0; });
    return shared->total;
}

} // namespace git
