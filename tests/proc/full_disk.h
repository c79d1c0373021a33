#pragma once

// A small tmpfs mounted on a test's folder and filled to its last byte: the full disk on which every write
// fails with "No space left on device" while names can still be made and removed. Mounting needs root
// (CAP_SYS_ADMIN); where it is refused, `mounted()` is false and `why()` says so, for GTEST_SKIP.

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

namespace proc_test {

class FullDisk {
public:
    // `folder` is created when missing; what it held is hidden until the disk goes.
    explicit FullDisk(std::filesystem::path folder, std::size_t bytes = 1024 * 1024) : m_folder(std::move(folder)) {
        std::error_code ignored;
        std::filesystem::create_directories(m_folder, ignored);
        auto options = "size=" + std::to_string(bytes) + ",mode=0700";
        if (::mount("tmpfs", m_folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            m_why = "no se pudo montar un tmpfs en " + m_folder.string() + ": " + std::strerror(errno);
            return;
        }
        m_mounted = true;
    }
    ~FullDisk() {
        // Lazily: a program that still holds a file there must not keep the mount alive.
        if (m_mounted) ::umount2(m_folder.c_str(), MNT_DETACH);
    }
    FullDisk(FullDisk const&) = delete;
    FullDisk& operator=(FullDisk const&) = delete;

    bool mounted() const { return m_mounted; }
    std::string const& why() const { return m_why; }
    std::filesystem::path filler() const { return m_folder / "filler"; }

    // Takes every free byte, again after something was removed; answers false when the disk still takes one.
    bool fill() const {
        int fd = ::open(filler().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        static char const block[65536] = {};
        while (::write(fd, block, sizeof block) > 0) {
        }
        bool full = errno == ENOSPC && ::write(fd, block, 1) < 0 && errno == ENOSPC;
        ::close(fd);
        return full;
    }

    // Gives every byte back.
    void release() const {
        std::error_code ignored;
        std::filesystem::remove(filler(), ignored);
    }

    // Turns the disk read-only, so that names can't be removed either; false when the remount is refused.
    bool make_read_only() const {
        return ::mount(nullptr, m_folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
    }

private:
    std::filesystem::path m_folder;
    bool m_mounted = false;
    std::string m_why;
};

} // namespace proc_test
