#pragma once

// Generated trees for the file benchmarks, in a temporary folder removed at the end.

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace bench_files {

class TempTree {
public:
    TempTree() {
        std::string pattern = (std::filesystem::temp_directory_path() / "pm-bench-files-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        m_root = pattern;
    }
    ~TempTree() {
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }
    std::filesystem::path const& root() const { return m_root; }

private:
    std::filesystem::path m_root;
};

inline void write_file(std::filesystem::path const& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

inline void touch_in(int dir_fd, std::string const& name) {
    int fd = openat(dir_fd, name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
}

} // namespace bench_files
