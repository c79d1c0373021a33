// Runs one file operation and prints its outcome, so tests can run it as an unprivileged user.
// Usage: pm-fs-tool write <file> <content> | read-dir <dir>

#include "fs/fs.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    std::string const command = argv[1];
    if (command == "write" && argc == 4) {
        auto saved = fs::write_file(argv[2], argv[3], fs::Bom::no);
        if (saved) std::printf("ok %llu\n", static_cast<unsigned long long>(*saved));
        else std::printf("error %s\n", saved.error().c_str());
        return 0;
    }
    if (command == "read-dir") {
        auto entries = fs::read_dir(argv[2]);
        if (entries) std::printf("ok %zu\n", entries->size());
        else std::printf("error %s\n", entries.error().c_str());
        return 0;
    }
    return 2;
}
