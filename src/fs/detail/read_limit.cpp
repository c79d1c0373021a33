#include "fs/fs.h"

#include "base/text.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace fs {
namespace {

class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(Fd const&) = delete;
    Fd& operator=(Fd const&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

std::expected<std::string, ReadError> read_limited(std::string const& path, std::uint64_t limit, struct stat* status) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(ReadError{.cause = base::system_text(errno)});
    if (fstat(fd.get(), status) != 0) return std::unexpected(ReadError{.cause = base::system_text(errno), .metadata = true});
    if (S_ISDIR(status->st_mode)) return std::unexpected(ReadError{.cause = base::system_text(EISDIR)});
    if (!S_ISREG(status->st_mode)) return std::unexpected(ReadError{.cause = "not a regular file"});
    if (static_cast<std::uint64_t>(status->st_size) > limit)
        return std::unexpected(ReadError{.too_big = true, .size = static_cast<std::uint64_t>(status->st_size)});
    int flags = fcntl(fd.get(), F_GETFL);
    if (flags >= 0) fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);

    std::string bytes;
    bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(status->st_size), limit) + 1));
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (filled > limit) break;
            bytes.resize(std::min<std::size_t>(bytes.size() * 2, static_cast<std::size_t>(limit) + 1));
        }
        ssize_t count = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
        if (count < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(ReadError{.cause = base::system_text(errno)});
        }
        if (count == 0) break;
        filled += static_cast<std::size_t>(count);
    }
    if (filled > limit) return std::unexpected(ReadError{.too_big = true, .size = filled});
    bytes.resize(filled);
    return bytes;
}

} // namespace fs
