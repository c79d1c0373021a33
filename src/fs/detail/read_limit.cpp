#include "fs/fs.h"

#include "base/text.h"

#include <algorithm>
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

std::expected<void, ReadError> read_into(std::string const& path, std::uint64_t limit, struct stat* status, std::string& bytes) {
    struct stat own {};
    if (!status) status = &own;
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    auto failed = [](int error, bool metadata) { return std::unexpected(ReadError{.cause = base::system_text(error), .code = error, .metadata = metadata}); };
    if (fd.get() < 0) return failed(errno, false);
    if (fstat(fd.get(), status) != 0) return failed(errno, true);
    if (S_ISDIR(status->st_mode)) return std::unexpected(ReadError{.cause = base::system_text(EISDIR), .code = EISDIR});
    if (!S_ISREG(status->st_mode)) return std::unexpected(ReadError{.cause = "not a regular file"});
    if (static_cast<std::uint64_t>(status->st_size) > limit)
        return std::unexpected(ReadError{.too_big = true, .size = static_cast<std::uint64_t>(status->st_size)});

    // One byte more than the size, so that a file grown since its size was read is noticed. Room the string
    // already has is written over, never cleared first.
    std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(status->st_size), limit) + 1);
    std::size_t filled = 0;
    int failure = 0;
    bool blocking = false;
    for (bool end = false; !end;) {
        if (filled == room) {
            if (filled > limit) return std::unexpected(ReadError{.too_big = true, .size = filled});
            room = std::min<std::size_t>(room * 2, static_cast<std::size_t>(limit) + 1);
        }
        // GCC 12's resize_and_overwrite may hand the operation the whole capacity: only `room` is asked for.
        bytes.resize_and_overwrite(room, [&](char* data, std::size_t) {
            while (filled < room) {
                ssize_t count = ::read(fd.get(), data + filled, room - filled);
                if (count < 0 && errno == EINTR) continue;
                // Regular files hardly ever say so; the rest of the read then blocks as usual.
                if (count < 0 && errno == EAGAIN && !blocking) {
                    blocking = true;
                    int flags = fcntl(fd.get(), F_GETFL);
                    if (flags >= 0 && fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) == 0) continue;
                }
                if (count < 0) {
                    failure = errno;
                    break;
                }
                if (count == 0) {
                    end = true;
                    break;
                }
                filled += static_cast<std::size_t>(count);
            }
            return filled;
        });
        if (failure != 0) return std::unexpected(ReadError{.cause = base::system_text(failure), .code = failure});
    }
    return {};
}

} // namespace

std::expected<void, ReadError> read_limited(std::string const& path, std::uint64_t limit, struct stat* status, std::string& bytes) {
    bytes.clear();
    auto read = read_into(path, limit, status, bytes);
    if (!read) bytes.clear();
    return read;
}

std::expected<std::string, ReadError> read_limited(std::string const& path, std::uint64_t limit, struct stat* status) {
    std::string bytes;
    auto read = read_limited(path, limit, status, bytes);
    if (!read) return std::unexpected(read.error());
    return bytes;
}

} // namespace fs
