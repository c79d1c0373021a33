// Frame latency of the screen stream beside ffmpeg's own grab of the same screen. The pattern fixture
// fills a 1280x720 screen, paints its frame counter as blocks about 30 times a second at uneven times
// and logs when each new counter is on the screen. Ours: phone access on loopback in a child process of its own (this program with --serve), the
// whole screen streamed at 30 fps as H.264 and as JPEG, every picture acknowledged as a phone does once it
// is decoded. The peer: ffmpeg x11grab with libx264 at the same settings, writing raw H.264 to a pipe.
// Both sides' pictures are decoded here (libavcodec, libturbojpeg), the counter read, and the latency is
// the decode time less the counter's paint time, for the first picture showing each counter. Also CPU
// seconds per streamed second of the child that captures and encodes (wait4) and the bit rate. The sides
// alternate over rounds; medians and median ratios are printed.
// Usage (under tests/desktop-session.sh -screen 0 1280x720x24): bench_stream_latency BUILD_DIR [seconds] [rounds]

#include "desktop/stream/hub.h"
#include "desktop/stream/viewer.h"
#include "desktop/stream/stream.h"
#include "desktop/stream_client.h"
#include "fixtures/frame_blocks.h"
#include "remote/free_port.h"
#include "remote/remote.h"
#include "side_by_side.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}
#include <turbojpeg.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr char const* BENCH = "bench_stream_latency";
constexpr char const* TOKEN = "bench-stream-latency-token";
// Pictures decoded in the first second after a side's first picture are left out: both sides start an
// encoder, and ffmpeg catches up on the frames its start-up missed.
constexpr auto SETTLE = 1s;

// --- the child that serves the stream ---

// Phone access on a temporary home, the stream wired to it as the program wires it (no input: the
// benchmark only watches). Prints the port, serves until standard input closes.
int serve() {
    std::string pattern = (fs::temp_directory_path() / "pm-bench-stream-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 1;
    fs::path root = pattern;
    for (auto const* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        fs::create_directories(root / name);
        setenv(name, (root / name).c_str(), 1);
    }
    auto folder = root / "app";
    fs::create_directories(folder);
    auto port = remote_test::free_port();
    std::ofstream(folder / "remote.json") << "{\"enabled\": true, \"port\": " << port << ", \"token\": \"" << TOKEN << "\"}";

    std::shared_ptr<remote::RemoteState> state;
    auto token_check = [&state](std::string_view token) { return state && remote::token_is_valid(*state, token); };
    remote::Environment env;
    env.app_file = [folder](std::string_view name) -> std::optional<std::string> { return (folder / std::string(name)).string(); };
    env.pwa_candidates = [] { return std::vector<std::string>{}; };
    env.stream = [&token_check](http::Exchange& exchange, remote::StreamRequest const& r) {
        desktop::stream::serve(exchange, {r.target, r.jpeg, r.max, r.fps}, token_check);
    };
    env.stream_ack = [](nlohmann::json const& body) { return desktop::stream::ack(body); };
    env.stream_displays = [] { return nlohmann::json(desktop::stream::displays()); };
    env.stop_viewers = [] { desktop::stream::stop_all(); };
    state = remote::init(env);
    if (auto started = remote::start_server(state); !started) {
        std::printf("{\"error\":%s}\n", nlohmann::json(started.error()).dump().c_str());
        return 1;
    }
    std::printf("{\"port\":%u}\n", port);
    std::fflush(stdout);
    for (char c; ::read(0, &c, 1) > 0;) {
    }
    remote::stop_server(*state);
    fs::remove_all(root);
    // The viewer's thread may still be releasing its capture (stop_all does not wait for it), and exit
    // handlers unloading the X libraries under it crash the process: end without them.
    auto deadline = Clock::now() + 1s;
    while (Clock::now() < deadline) {
        {
            std::lock_guard lock(desktop::stream::hub().mutex);
            if (desktop::stream::hub().viewers.empty()) break;
        }
        std::this_thread::sleep_for(10ms);
    }
    std::fflush(stdout);
    _exit(0);
}

// --- child processes ---

struct Child {
    pid_t pid = -1;
    int in = -1;  // its standard input, or -1
    int out = -1; // its standard output
};

Child spawn(std::vector<std::string> const& args, bool with_input) {
    int out[2], in[2] = {-1, -1};
    if (pipe2(out, O_CLOEXEC) != 0 || (with_input && pipe2(in, O_CLOEXEC) != 0)) bench::fail_side(BENCH, "pipe failed");
    Child child;
    child.pid = fork();
    if (child.pid < 0) bench::fail_side(BENCH, "fork failed");
    if (child.pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(with_input ? in[0] : null, 0);
        dup2(out[1], 1);
        dup2(null, 2);
        std::vector<char*> argv;
        for (auto const& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    child.out = out[0];
    if (with_input) {
        close(in[0]);
        child.in = in[1];
    }
    return child;
}

// Waits for the child's end; its CPU seconds (user and system), or its failure.
Result<double> finish(Child& child) {
    if (child.in >= 0) close(child.in);
    int status = 0;
    rusage usage{};
    if (wait4(child.pid, &status, 0, &usage) < 0) return fail("wait4 failed");
    if (child.out >= 0) close(child.out);
    child = {};
    if (WIFSIGNALED(status)) return fail(fmt::format("the child process ended by signal {}", WTERMSIG(status)));
    if (WEXITSTATUS(status) != 0) return fail(fmt::format("the child process exited with {}", WEXITSTATUS(status)));
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// --- decoding and reading the counter ---

struct Seen {
    std::uint32_t counter;
    Clock::time_point at;
};

class H264Decoder {
public:
    H264Decoder() {
        auto const* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        m_context = codec ? avcodec_alloc_context3(codec) : nullptr;
        if (!m_context) bench::fail_side(BENCH, "libavcodec has no H.264 decoder");
        // One thread and low delay: a picture comes out of the packet that carries it.
        m_context->thread_count = 1;
        m_context->flags |= AV_CODEC_FLAG_LOW_DELAY;
        if (avcodec_open2(m_context, codec, nullptr) < 0) bench::fail_side(BENCH, "the H.264 decoder did not open");
        m_packet = av_packet_alloc();
        m_frame = av_frame_alloc();
    }
    ~H264Decoder() {
        av_frame_free(&m_frame);
        av_packet_free(&m_packet);
        avcodec_free_context(&m_context);
    }
    H264Decoder(H264Decoder const&) = delete;
    H264Decoder& operator=(H264Decoder const&) = delete;

    // Decodes one access unit; the counter of each picture it gives (none for one that does not read).
    std::vector<std::optional<std::uint32_t>> decode(std::string_view unit) {
        std::vector<std::optional<std::uint32_t>> out;
        if (av_new_packet(m_packet, static_cast<int>(unit.size())) < 0) return out;
        std::memcpy(m_packet->data, unit.data(), unit.size());
        int sent = avcodec_send_packet(m_context, m_packet);
        av_packet_unref(m_packet);
        if (sent < 0) {
            out.push_back(std::nullopt);
            return out;
        }
        while (avcodec_receive_frame(m_context, m_frame) == 0) {
            out.push_back(frame_blocks::read(m_frame->data[0], m_frame->linesize[0], m_frame->width, m_frame->height));
            av_frame_unref(m_frame);
        }
        return out;
    }

private:
    AVCodecContext* m_context = nullptr;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
};

class JpegDecoder {
public:
    JpegDecoder() : m_handle(tjInitDecompress()) {}
    ~JpegDecoder() { tjDestroy(m_handle); }
    JpegDecoder(JpegDecoder const&) = delete;
    JpegDecoder& operator=(JpegDecoder const&) = delete;

    // The whole picture to planar YUV (as the H.264 decoder gives it), then the counter from its luma.
    std::optional<std::uint32_t> decode(std::string_view picture) {
        auto const* data = reinterpret_cast<unsigned char const*>(picture.data());
        auto size = static_cast<unsigned long>(picture.size());
        int width = 0, height = 0, subsampling = 0, colours = 0;
        if (tjDecompressHeader3(m_handle, data, size, &width, &height, &subsampling, &colours) != 0) return std::nullopt;
        m_planes.resize(tjBufSizeYUV2(width, 1, height, subsampling));
        if (tjDecompressToYUV2(m_handle, data, size, m_planes.data(), width, 1, height, 0) != 0) return std::nullopt;
        return frame_blocks::read(m_planes.data(), width, width, height);
    }

private:
    tjhandle m_handle;
    std::vector<unsigned char> m_planes;
};

// --- one run of a side ---

struct Run {
    std::vector<Seen> seen;
    int unread = 0; // pictures decoded but not read as a counter (or not decoded)
    double bytes = 0;
    double cpu_seconds = 0;
    double seconds = 0;
};

// Ours: a phone on loopback watching the whole screen for `seconds`.
Result<Run> ours(std::string const& self, bool jpeg, double seconds) {
    auto server = spawn({self, "--serve"}, true);
    std::string line;
    for (char c; ::read(server.out, &c, 1) > 0 && c != '\n';) line += c;
    auto said = nlohmann::json::parse(line, nullptr, false);
    if (said.is_discarded() || !said.contains("port")) {
        (void)finish(server);
        return fail("the stream's server said: " + line);
    }
    auto port = said["port"].get<std::uint16_t>();

    Run run;
    stream_test::Stream stream;
    if (!stream.open(port, TOKEN, jpeg ? "mode=jpeg&fps=30" : "fps=30") || !stream.head()) {
        (void)finish(server);
        return fail("no stream from the phone server");
    }
    auto start = Clock::now();
    auto deadline = start + std::chrono::duration<double>(seconds);
    H264Decoder h264;
    JpegDecoder pictures;
    std::string id, error;
    while (Clock::now() < deadline) {
        auto frame = stream.next(3s);
        if (!frame) {
            error = stream.closed() ? "the stream closed" : "nothing came for 3 s";
            break;
        }
        if (frame->type == desktop::stream::message::session) {
            auto session = nlohmann::json::parse(frame->payload);
            id = session.value("id", "");
            if (session.value("width", 0) != 1280 || session.value("height", 0) != 720) error = "session of another size: " + frame->payload;
            if (session.value("format", "") != (jpeg ? "jpeg" : "h264")) error = "session of another format: " + frame->payload;
            if (!error.empty()) break;
        } else if (frame->type == desktop::stream::message::error) {
            error = "stream error: " + frame->payload;
            break;
        } else if (frame->type >= desktop::stream::message::jpeg && frame->type <= desktop::stream::message::picture) {
            run.bytes += static_cast<double>(frame->payload.size());
            std::vector<std::optional<std::uint32_t>> counters;
            if (frame->type == desktop::stream::message::jpeg) counters.push_back(pictures.decode(frame->payload));
            else counters = h264.decode(frame->payload);
            auto now = Clock::now();
            for (auto const& counter : counters) {
                if (counter) run.seen.push_back({*counter, now});
                else ++run.unread;
            }
            (void)stream.ack(id, frame->seq);
        } else if (frame->type == desktop::stream::message::keep_alive) {
            (void)stream.ack(id, frame->seq);
        }
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    stream.close();
    auto cpu = finish(server);
    if (!error.empty()) return fail(error);
    if (!cpu) return fail(cpu.error());
    run.cpu_seconds = *cpu;
    return run;
}

// NAL unit type at a start code's payload, and whether a slice is the first of its picture.
bool starts_access_unit(std::string_view nal, bool unit_has_slice) {
    if (nal.empty()) return false;
    int type = nal[0] & 0x1f;
    if (type == 9 || type == 7 || type == 8 || type == 6) return unit_has_slice;
    // first_mb_in_slice is ue(v): 0 is the single bit 1.
    if ((type == 1 || type == 5) && nal.size() > 1) return unit_has_slice && (static_cast<unsigned char>(nal[1]) & 0x80);
    return false;
}

// Splits Annex B bytes into access units; the last one may still be growing.
std::vector<std::string_view> access_units(std::string_view bytes) {
    std::vector<std::size_t> starts; // where each start code begins
    for (std::size_t i = 0; i + 3 <= bytes.size(); ++i) {
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
            starts.push_back(i > 0 && bytes[i - 1] == 0 ? i - 1 : i);
            i += 2;
        }
    }
    std::vector<std::string_view> units;
    std::size_t unit_start = starts.empty() ? 0 : starts[0];
    bool has_slice = false;
    for (std::size_t n = 0; n < starts.size(); ++n) {
        std::size_t payload = bytes.find('\1', starts[n]) + 1;
        std::size_t end = n + 1 < starts.size() ? starts[n + 1] : bytes.size();
        auto nal = bytes.substr(payload, end - payload);
        if (starts_access_unit(nal, has_slice)) {
            units.push_back(bytes.substr(unit_start, starts[n] - unit_start));
            unit_start = starts[n];
            has_slice = false;
        }
        int type = nal.empty() ? 0 : nal[0] & 0x1f;
        if (type == 1 || type == 5) has_slice = true;
    }
    if (unit_start < bytes.size()) units.push_back(bytes.substr(unit_start));
    return units;
}

// The peer: ffmpeg's x11grab + libx264 with the stream's encoder settings, raw H.264 on its standard
// output. ffmpeg writes each packet at once, in pieces of its 32 KiB output buffer: when the pipe is
// empty and the last unit is not a whole number of pieces, that unit is complete.
Result<Run> peer(std::string const& display, double seconds) {
    auto ffmpeg = spawn({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "x11grab", "-framerate", "30", "-video_size", "1280x720",
                         "-i", display + ".0+0,0", "-t", fmt::format("{:.3f}", seconds), "-c:v", "libx264", "-tune",
                         "zerolatency", "-preset", "veryfast", "-b:v", "3M", "-maxrate", "6M", "-bufsize", "6M", "-g", "18000",
                         "-bf", "0", "-f", "h264", "-"},
                        false);
    Run run;
    H264Decoder h264;
    std::string pending;
    char buffer[1 << 16];
    constexpr std::size_t PIECE = 32768;
    bool open = true;
    while (open) {
        pollfd waiting{ffmpeg.out, POLLIN, 0};
        if (::poll(&waiting, 1, 10'000) <= 0) break;
        ssize_t got = ::read(ffmpeg.out, buffer, sizeof buffer);
        if (got <= 0) open = false;
        else {
            pending.append(buffer, static_cast<std::size_t>(got));
            run.bytes += static_cast<double>(got);
        }
        pollfd more{ffmpeg.out, POLLIN, 0};
        bool drained = !open || ::poll(&more, 1, 0) == 0;
        auto units = access_units(pending);
        if (units.empty()) continue;
        bool last_complete = drained && (!open || units.back().size() % PIECE != 0);
        std::size_t used = 0;
        for (std::size_t i = 0; i < units.size(); ++i) {
            if (i + 1 == units.size() && !last_complete) break;
            auto counters = h264.decode(units[i]);
            auto now = Clock::now();
            for (auto const& counter : counters) {
                if (counter) run.seen.push_back({*counter, now});
                else ++run.unread;
            }
            used = static_cast<std::size_t>(units[i].data() + units[i].size() - pending.data());
        }
        pending.erase(0, used);
    }
    auto cpu = finish(ffmpeg);
    if (!cpu) return fail("ffmpeg: " + cpu.error());
    run.cpu_seconds = *cpu;
    run.seconds = seconds;
    return run;
}

// --- figures ---

// When each counter (low 16 bits) was last put on the screen, from the fixture's log.
std::map<std::uint32_t, Clock::time_point> paint_times(fs::path const& log) {
    std::map<std::uint32_t, Clock::time_point> times;
    std::ifstream in(log);
    long counter = 0;
    long long micros = 0;
    while (in >> counter >> micros)
        times[static_cast<std::uint32_t>(counter) & 0xffff] = Clock::time_point(std::chrono::microseconds(micros));
    return times;
}

struct Figures {
    double median_ms = 0, p95_ms = 0;
    double frames_per_s = 0; // new counters decoded per second
    double cpu_per_s = 0;    // CPU seconds per streamed second
    double kbit_per_s = 0;
    int unread = 0;
};

double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(values.size())));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

Result<Figures> figures(Run const& run, fs::path const& log) {
    auto painted = paint_times(log);
    std::vector<double> latencies;
    std::optional<std::uint32_t> last;
    if (run.seen.empty()) return fail("no picture read as a counter");
    auto from = run.seen.front().at + SETTLE;
    for (auto const& seen : run.seen) {
        if (last && *last == seen.counter) continue;
        last = seen.counter;
        if (seen.at < from) continue;
        auto at = painted.find(seen.counter);
        if (at == painted.end() || at->second > seen.at) continue;
        latencies.push_back(std::chrono::duration<double, std::milli>(seen.at - at->second).count());
    }
    if (latencies.size() < 5) return fail(fmt::format("only {} pictures read as a counter", latencies.size()));
    Figures f;
    f.median_ms = bench::Rounds::median(latencies);
    f.p95_ms = percentile(latencies, 0.95);
    f.frames_per_s = static_cast<double>(latencies.size()) / std::chrono::duration<double>(run.seen.back().at - from).count();
    f.cpu_per_s = run.cpu_seconds / run.seconds;
    f.kbit_per_s = run.bytes * 8 / 1000 / run.seconds;
    f.unread = run.unread;
    return f;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--serve") return serve();
    if (argc < 2 || !std::getenv("DISPLAY")) {
        std::fprintf(stderr, "usage: %s BUILD_DIR [seconds] [rounds] (under tests/desktop-session.sh -screen 0 1280x720x24)\n", BENCH);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    av_log_set_level(AV_LOG_QUIET);
    std::string build = bench::absolute(argv[1]);
    double seconds = argc > 2 ? std::atof(argv[2]) : 8;
    int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
    std::string display = std::getenv("DISPLAY");
    std::string self = fs::read_symlink("/proc/self/exe").string();

    auto folder = fs::temp_directory_path() / fmt::format("pm-bench-stream-latency-{}", getpid());
    fs::create_directories(folder);
    auto log = folder / "paints.log";
    // The pattern over the whole screen, fed an endless standard input.
    auto pattern = spawn({build + "/tests/desktop/zoo_app", "pattern", "1280x720+0+0", "--paint-log", log.string()}, true);
    for (int i = 0; i < 100 && paint_times(log).size() < 10; ++i) std::this_thread::sleep_for(100ms);
    if (paint_times(log).size() < 10) bench::fail_side(BENCH, "the pattern fixture logged no paints");

    auto take = [&](Result<Run> run, char const* side) {
        if (!run) bench::fail_side(BENCH, fmt::format("{}: {}", side, run.error()));
        auto f = figures(*run, log);
        if (!f) bench::fail_side(BENCH, fmt::format("{}: {}", side, f.error()));
        return *f;
    };
    // A short warm-up of each side (its figures unused: ffmpeg may spend it catching up), then rounds
    // that alternate them.
    auto warm_up = [](Result<Run> run, char const* side) {
        if (!run) bench::fail_side(BENCH, fmt::format("{}: {}", side, run.error()));
    };
    warm_up(ours(self, false, 3), "ours H.264");
    warm_up(peer(display, 3), "ffmpeg");
    warm_up(ours(self, true, 3), "ours JPEG");
    std::vector<Figures> ours_h264, ffmpeg, ours_jpeg;
    std::vector<double> median_ratios, p95_ratios, cpu_ratios, jpeg_ratios;
    for (int i = 0; i < rounds; ++i) {
        ours_h264.push_back(take(ours(self, false, seconds), "ours H.264"));
        ffmpeg.push_back(take(peer(display, seconds), "ffmpeg"));
        ours_jpeg.push_back(take(ours(self, true, seconds), "ours JPEG"));
        median_ratios.push_back(ours_h264.back().median_ms / ffmpeg.back().median_ms);
        p95_ratios.push_back(ours_h264.back().p95_ms / ffmpeg.back().p95_ms);
        cpu_ratios.push_back(ours_h264.back().cpu_per_s / ffmpeg.back().cpu_per_s);
        jpeg_ratios.push_back(ours_jpeg.back().median_ms / ffmpeg.back().median_ms);
    }
    close(pattern.in);
    kill(pattern.pid, SIGTERM);
    waitpid(pattern.pid, nullptr, 0);
    fs::remove_all(folder);

    auto median = [](std::vector<Figures> const& runs, auto field) {
        std::vector<double> values;
        for (auto const& r : runs) values.push_back(static_cast<double>(r.*field));
        return bench::Rounds::median(values);
    };
    auto line = [&](char const* name, std::vector<Figures> const& runs) {
        fmt::print("{}: {:<34} latency median {:5.1f} ms, p95 {:5.1f} ms; {:4.1f} new frames/s, CPU {:.3f} s per streamed s, "
                   "{:5.0f} kbit/s, {} pictures unread\n",
                   BENCH, name, median(runs, &Figures::median_ms), median(runs, &Figures::p95_ms),
                   median(runs, &Figures::frames_per_s), median(runs, &Figures::cpu_per_s), median(runs, &Figures::kbit_per_s),
                   median(runs, &Figures::unread));
    };
    fmt::print("{}: 1280x720 pattern streamed whole at 30 fps, paint to decoded, {} s per side and round, {} rounds\n", BENCH,
               seconds, rounds);
    line("ours H.264 (phone server, acks)", ours_h264);
    line("ffmpeg x11grab + libx264", ffmpeg);
    line("ours JPEG (phone server, acks)", ours_jpeg);
    auto ratio = [&](char const* what, std::vector<double> const& values) {
        fmt::print("{}: {}: median ratio {:.2f} ({} rounds)\n", BENCH, what, bench::Rounds::median(values), rounds);
    };
    ratio("H.264 median latency, ours / ffmpeg", median_ratios);
    ratio("H.264 p95 latency, ours / ffmpeg", p95_ratios);
    ratio("H.264 CPU per streamed second, ours / ffmpeg", cpu_ratios);
    ratio("median latency, ours JPEG / ffmpeg H.264", jpeg_ratios);
    return 0;
}
