// Terminal output throughput: `cat` of a 100 MB file through pty → reader → sink (each message framed
// as its channel would carry it and acknowledged at once, as a page that keeps up does), beside the same command
// under `script -qfc ... /dev/null` (a raw pty copy), in alternating rounds; then keystroke-to-echo latency
// of one terminal.
// Usage: bench_terminal [megabytes]

#include "framework/page.h"
#include "json/json.h"
#include "proc/proc.h"
#include "term/describe.h"
#include "term/term.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int ROUNDS = 5;
constexpr int KEYSTROKES = 200;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

[[noreturn]] void die(std::string const& text) {
    std::fprintf(stderr, "bench_terminal: %s\n", text.c_str());
    std::exit(1);
}

// What the terminal sent: a byte count and the recent tail, to spot a marker.
struct Output {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t bytes = 0;
    std::string tail;
    bool exited = false;
    std::size_t messages = 0;

    term::EventSink sink(std::shared_ptr<term::TermState> const& state, std::string id) {
        return [this, weak = std::weak_ptr(state), id](term::TerminalEvent const& event) {
            // What the page's channel carries: output as bare text behind its channel and index, the rest as JSON.
            auto const* data = std::get_if<term::DataEvent>(&event);
            auto message = data ? framework::bare_text_message(1, static_cast<long long>(messages), data->data)
                                : json::dump(json::write(event));
            std::uint64_t chars = 0;
            {
                std::lock_guard lock(mutex);
                if (data) {
                    bytes += message.size();
                    ++messages;
                    chars = term::page_length(data->data);
                    tail += data->data;
                    if (tail.size() > 4096) tail.erase(0, tail.size() - 4096);
                } else {
                    exited = true;
                }
                changed.notify_all();
            }
            if (auto table = weak.lock(); table && chars > 0) (void)term::acknowledge(*table, id, chars);
            return true;
        };
    }
    // Waits for `marker` in the output (and clears the tail); false after `limit`.
    bool wait_for(std::string const& marker, std::chrono::seconds limit = 120s) {
        std::unique_lock lock(mutex);
        bool found = changed.wait_for(lock, limit, [&] { return tail.find(marker) != std::string::npos || exited; });
        found = found && !exited;
        tail.clear();
        return found;
    }
};

double ours_seconds(term::TermState& state, Output& output, std::string const& file, int round) {
    std::string marker = "done-" + std::to_string(round) + "-" + std::to_string(round + 1);
    std::string line = "cat '" + file + "'; echo done-" + std::to_string(round) + "-$((" + std::to_string(round) + "+1))\r";
    auto start = Clock::now();
    if (auto written = term::write(state, "bench", line); !written) die("ours: " + written.error());
    if (!output.wait_for(marker)) die("ours: the marker " + marker + " did not arrive");
    return seconds_since(start);
}

double script_seconds(std::string const& file) {
    proc::SpawnOptions options;
    options.program = "script";
    options.args = {"-qfc", "cat '" + file + "'", "/dev/null"};
    auto start = Clock::now();
    auto child = proc::Process::spawn(options);
    if (!child) die("script: " + child.error());
    std::vector<char> buffer(1 << 16);
    std::size_t total = 0;
    for (;;) {
        ssize_t got = ::read((*child)->stdout_fd(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        total += static_cast<std::size_t>(got);
    }
    auto exit = (*child)->wait();
    double seconds = seconds_since(start);
    if (!exit.success() || total == 0) die("script: exited without success after " + std::to_string(total) + " bytes");
    return seconds;
}

} // namespace

int main(int argc, char** argv) {
    proc::ignore_sigpipe();
    std::size_t megabytes = argc > 1 ? std::stoul(argv[1]) : 100;
    if (!proc::find_program("script")) die("needs script (bsdutils)");
    std::string pattern = (std::filesystem::temp_directory_path() / "pm-bench-term-XXXXXX").string();
    if (!mkdtemp(pattern.data())) die("no temporary folder");
    std::filesystem::path folder = pattern;
    auto file = (folder / "big.txt").string();
    {
        std::string line = "fn main() { println!(\"hola, ñandú €\"); } // 0123456789 abcdefghijklmnopqrstuvwxyz\n";
        std::string block;
        while (block.size() < (1 << 20)) block += line;
        std::ofstream out(file, std::ios::binary);
        for (std::size_t i = 0; i < megabytes; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    double mb = static_cast<double>(std::filesystem::file_size(file)) / 1e6;

    auto state = std::make_shared<term::TermState>();
    Output output;
    if (auto spawned = term::spawn(state, {"bench", folder.string(), "sh", 200, 50}, output.sink(state, "bench")); !spawned)
        die("ours: " + spawned.error());
    if (auto quiet = term::write(*state, "bench", "stty -echo; echo ready-$((1+1))\r"); !quiet) die("ours: " + quiet.error());
    if (!output.wait_for("ready-2")) die("ours: the shell did not answer");

    // Warm-up of each side, then alternating rounds.
    ours_seconds(*state, output, file, 0);
    script_seconds(file);
    std::size_t messages_before = output.messages, bytes_before = output.bytes;
    std::vector<double> ours, peer, ratios;
    for (int round = 1; round <= ROUNDS; ++round) {
        ours.push_back(ours_seconds(*state, output, file, round));
        peer.push_back(script_seconds(file));
        ratios.push_back(ours.back() / peer.back());
    }
    std::printf("terminal output (%.0f MB cat): ours %.0f ms (%.0f MB/s), script %.0f ms (%.0f MB/s), ours/peer median ratio %.2f "
                "(%d rounds), %.0f KB per message\n",
                mb, median(ours) * 1e3, mb / median(ours), median(peer) * 1e3, mb / median(peer), median(ratios), ROUNDS,
                static_cast<double>(output.bytes - bytes_before) / 1e3 / static_cast<double>(std::max<std::size_t>(output.messages - messages_before, 1)));

    // Keystroke to echo: the tty echoes each typed character back through the reader.
    if (auto echo = term::write(*state, "bench", "stty echo\r"); !echo) die("ours: " + echo.error());
    std::this_thread::sleep_for(200ms);
    {
        std::lock_guard lock(output.mutex);
        output.tail.clear();
    }
    std::vector<double> latencies;
    for (int i = 0; i < KEYSTROKES; ++i) {
        char key = static_cast<char>('a' + i % 26);
        auto start = Clock::now();
        if (auto typed = term::write(*state, "bench", std::string(1, key)); !typed) die("ours: " + typed.error());
        if (!output.wait_for(std::string(1, key), 10s)) die("ours: no echo");
        latencies.push_back(seconds_since(start) * 1e6);
        if (i % 50 == 49) term::write(*state, "bench", "\x15"); // kill the line typed so far
    }
    std::sort(latencies.begin(), latencies.end());
    std::printf("keystroke to echo: p50 %.0f µs, p99 %.0f µs (%d keys)\n", latencies[latencies.size() / 2],
                latencies[latencies.size() * 99 / 100], KEYSTROKES);

    term::kill_all(*state, 500ms);
    std::filesystem::remove_all(folder);
    return 0;
}
