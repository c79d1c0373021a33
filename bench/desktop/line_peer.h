#pragma once

// A peer program kept running beside a benchmark (so its start-up is not measured), driven by one command
// line on its standard input and answering one line on its standard output.

#include "../side_by_side.h"
#include "proc/proc.h"

#include <poll.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace bench {

class LinePeer {
public:
    LinePeer(std::string_view bench, std::string program, std::vector<std::string> args) {
        proc::SpawnOptions options;
        options.program = std::move(program);
        options.args = std::move(args);
        options.pipe_stdin = true;
        auto process = proc::Process::spawn(options);
        if (!process) fail_side(bench, options.program + ": " + process.error());
        m_process = std::move(*process);
    }

    // The answer to one command line; a failure when the peer ended, gave no answer in two minutes, or
    // answered "error …".
    Result<std::string> ask(std::string const& command) {
        std::string line = command + "\n";
        if (::write(m_process->stdin_fd(), line.data(), line.size()) < 0) return fail("the peer ended");
        std::string answer;
        char c = 0;
        pollfd fd{m_process->stdout_fd(), POLLIN, 0};
        while (true) {
            if (poll(&fd, 1, 120'000) <= 0) return fail("the peer gave no answer");
            if (::read(m_process->stdout_fd(), &c, 1) != 1) return fail("the peer ended");
            if (c == '\n') break;
            answer += c;
        }
        if (answer.starts_with("error")) return fail(answer);
        return answer;
    }

private:
    std::unique_ptr<proc::Process> m_process;
};

} // namespace bench
