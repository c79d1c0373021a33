// The runner's test child: does what its arguments say, in order.
//   out TEXT / err TEXT     write TEXT (C escapes \n, \t, \xHH) to standard output / error
//   exit N                  end with code N
//   flood MIB               MIB mebibytes of 'o' on standard output and of 'e' on standard error
//   stream MIB FILE         MIB mebibytes of 'o' on standard output in 64 KiB pieces, FILE holding
//                           the count of bytes written so far after each piece
//   echo                    copy standard input to standard output until its end
//   close-input             close standard input without reading it
//   stdin-kind              print "pipe" or "null" for standard input, and whether it is at its end
//   signals                 print the SigIgn and SigBlk lines of /proc/self/status
//   env NAME...             print NAME=value for each set variable, in environ's order
//   grandchild FILE         start a grandchild that writes its pid to FILE and sleeps
//   sleep SECONDS
//   die SIGNAL              end by that signal
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace {

std::string unescape(char const* text) {
    std::string out;
    for (char const* p = text; *p; ++p) {
        if (*p != '\\' || !p[1]) {
            out += *p;
            continue;
        }
        ++p;
        switch (*p) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'x': {
            char hex[3] = {p[1], p[1] ? p[2] : '\0', '\0'};
            out += static_cast<char>(std::strtol(hex, nullptr, 16));
            p += 2;
            break;
        }
        default: out += *p;
        }
    }
    return out;
}

void write_all(int fd, std::string const& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) std::_Exit(90);
        done += static_cast<std::size_t>(n);
    }
}

void flood(std::size_t mib) {
    std::string out(1024 * 1024, 'o'), err(1024 * 1024, 'e');
    for (std::size_t i = 0; i < mib; ++i) {
        write_all(1, out);
        write_all(2, err);
    }
}

void stream(std::size_t mib, char const* file) {
    std::string piece(64 * 1024, 'o');
    std::size_t written = 0;
    for (std::size_t i = 0; i < mib * 16; ++i) {
        write_all(1, piece);
        written += piece.size();
        std::ofstream(file, std::ios::trunc) << written << "\n";
    }
}

void echo() {
    char buffer[65536];
    ssize_t n;
    while ((n = read(0, buffer, sizeof buffer)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) std::_Exit(91);
        write_all(1, std::string(buffer, static_cast<std::size_t>(n)));
    }
}

void stdin_kind() {
    struct stat info {};
    fstat(0, &info);
    std::string kind = S_ISFIFO(info.st_mode) ? "pipe" : S_ISCHR(info.st_mode) ? "null" : "other";
    char c;
    ssize_t n = read(0, &c, 1);
    write_all(1, kind + (n == 0 ? " end\n" : " data\n"));
}

void signals() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("SigIgn:") || line.starts_with("SigBlk:")) write_all(1, line + "\n");
}

void env(std::set<std::string> const& names) {
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        if (names.contains(text.substr(0, text.find('=')))) write_all(1, text + "\n");
    }
}

void grandchild(char const* file) {
    pid_t pid = fork();
    if (pid == 0) {
        // Only the child holds the input, so its closing is seen by the writer.
        close(0);
        std::ofstream(file) << getpid() << "\n";
        for (int i = 0; i < 100; ++i) sleep(1);
        std::_Exit(0);
    }
    // The pid file is there before the child goes on.
    for (int i = 0; i < 1000; ++i) {
        std::ifstream in(file);
        std::string text;
        if (std::getline(in, text) && !text.empty()) return;
        usleep(1000);
    }
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string action = argv[i];
        auto next = [&]() -> char const* { return i + 1 < argc ? argv[++i] : ""; };
        if (action == "out") write_all(1, unescape(next()));
        else if (action == "err") write_all(2, unescape(next()));
        else if (action == "exit") return std::atoi(next());
        else if (action == "flood") flood(static_cast<std::size_t>(std::atol(next())));
        else if (action == "stream") {
            auto mib = static_cast<std::size_t>(std::atol(next()));
            stream(mib, next());
        } else if (action == "echo") echo();
        else if (action == "close-input") close(0);
        else if (action == "stdin-kind") stdin_kind();
        else if (action == "signals") signals();
        else if (action == "env") {
            std::set<std::string> names;
            while (i + 1 < argc) names.insert(argv[++i]);
            env(names);
        } else if (action == "grandchild") grandchild(next());
        else if (action == "sleep") sleep(static_cast<unsigned>(std::atoi(next())));
        else if (action == "die") {
            int signal = std::atoi(next());
            std::signal(signal, SIG_DFL);
            raise(signal);
        } else {
            std::fprintf(stderr, "unknown action %s\n", action.c_str());
            return 99;
        }
    }
    return 0;
}
