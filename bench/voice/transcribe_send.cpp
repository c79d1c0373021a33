// Sending a 25 MiB recording to the loopback fake transcription service (tests/voice/fake_transcriber.py,
// reading and discarding): voice::transcribe_with beside `curl -F file=@audio.webm -F model=x` to the same
// fake, rounds alternating after a warm-up of each. Prints the median times and ratio, and the peak
// memory each side adds: ours as the highest RSS a watcher thread sees (every millisecond) during a call less
// the RSS before the first call (the allocator keeps a freed body for the next one, so the RSS right before a
// later call already holds it), curl as its whole peak RSS.
#include "proc/proc.h"
#include "side_by_side.h"
#include "voice/voice.h"

#include <fmt/core.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <thread>
#include <fstream>
#include <mutex>
#include <random>

namespace {

constexpr int ROUNDS = 10;
constexpr std::size_t AUDIO_BYTES = 25 * 1024 * 1024;

long rss_kib() {
    std::ifstream in("/proc/self/statm");
    long size = 0, resident = 0;
    in >> size >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

std::vector<double> ours_extra_kib;
long baseline_kib = 0;
std::vector<double> curl_peak_kib;

Result<double> ours(std::string const& url, std::string const& audio) {
    long before = rss_kib();
    std::atomic<bool> done{false};
    std::atomic<long> peak{before};
    std::thread watcher([&] {
        while (!done) {
            peak = std::max(peak.load(), rss_kib());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    auto start = std::chrono::steady_clock::now();
    auto text = voice::transcribe_with({url, "", "x", ""}, audio, "audio/webm");
    auto end = std::chrono::steady_clock::now();
    done = true;
    watcher.join();
    if (!text) return fail(text.error());
    ours_extra_kib.push_back(static_cast<double>(peak - baseline_kib));
    return bench::ms_between(start, end);
}

Result<double> curl(std::string const& url, std::string const& file) {
    auto start = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        std::string form = "file=@" + file;
        std::string endpoint = url + "/audio/transcriptions";
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::execlp("curl", "curl", "-sS", "-f", "-H", "Accept: application/json", "-F", form.c_str(), "-F", "model=x",
                 "-F", "response_format=json", endpoint.c_str(), nullptr);
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return fail("curl did not start");
    auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail(fmt::format("curl ended with {}", status));
    curl_peak_kib.push_back(static_cast<double>(usage.ru_maxrss));
    return bench::ms_between(start, end);
}

} // namespace

int main() {
    auto folder = std::filesystem::temp_directory_path() / fmt::format("pm-bench-voice-{}", ::getpid());
    std::filesystem::create_directories(folder);
    std::string audio(AUDIO_BYTES, '\0');
    std::mt19937_64 random(42);
    for (auto& byte : audio) byte = static_cast<char>(random());
    auto file = (folder / "audio.webm").string();
    std::ofstream(file, std::ios::binary) << audio;

    std::mutex mutex;
    std::condition_variable changed;
    int port = 0;
    bool ended = false;
    auto fake = proc::Supervised::start(
        {.program = "python3", .args = {std::string(PM_SOURCE_DIR) + "/tests/voice/fake_transcriber.py", "--discard"}, .die_with_parent = true},
        [&](proc::OutputEvent const& event) {
            std::lock_guard lock(mutex);
            if (event.kind == proc::OutputEvent::Kind::stdout_line && event.line.starts_with("listening "))
                port = std::stoi(event.line.substr(10));
            if (event.kind == proc::OutputEvent::Kind::terminated) ended = true;
            changed.notify_all();
        });
    if (!fake) bench::fail_side("transcribe_send", fake.error());
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(60), [&] { return port != 0 || ended; });
        if (port == 0) bench::fail_side("transcribe_send", "the fake transcription service did not start");
    }
    auto url = fmt::format("http://127.0.0.1:{}", port);
    baseline_kib = rss_kib();
    auto rounds = bench::alternate("transcribe_send", [&] { return ours(url, audio); }, [&] { return curl(url, file); }, ROUNDS);
    std::filesystem::remove_all(folder);
    fmt::print("transcribe_send: 25 MiB to the loopback fake, median {:.1f} ms ours vs {:.1f} ms curl -F, {}\n",
               rounds.ours_median(), rounds.peer_median(), bench::ratio_text(rounds));
    fmt::print("transcribe_send: peak memory added by ours {:.1f} MiB (the audio is {:.1f} MiB); curl's whole peak RSS {:.1f} MiB\n",
               bench::Rounds::median(ours_extra_kib) / 1024, AUDIO_BYTES / 1048576.0, bench::Rounds::median(curl_peak_kib) / 1024);
}
