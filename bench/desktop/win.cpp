// Window listing and typing beside xdotool, on the test application's windows (run under
// tests/desktop-session.sh): list_windows with 60 windows open against `xdotool search --name .`, and
// type_text throughput (ASCII and characters outside the keymap) against `xdotool type --delay 0`.
// Rounds alternate ours and xdotool after a warm-up of each; medians of 20 rounds and their ratio.

#include "fixtures/zoo_driver.h"

#include "desktop/win/win.h"

#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>

namespace {

constexpr int ROUNDS = 20;

using Clock = std::chrono::steady_clock;

double milliseconds_of(std::function<void()> const& run) {
    auto start = Clock::now();
    run();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

[[noreturn]] void die(std::string const& text) {
    fmt::print(stderr, "bench_desktop_win: {}\n", text);
    std::exit(1);
}

std::size_t line_count(std::string const& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

void bench_list(std::size_t expected) {
    std::vector<double> ours, peer, ratios;
    std::size_t our_count = 0, peer_count = 0;
    for (int round = -1; round < ROUNDS; ++round) {
        double a = milliseconds_of([&] { our_count = desktop::win::list_windows().size(); });
        double b = milliseconds_of([&] { peer_count = line_count(desktop_test::output_of({"xdotool", "search", "--name", "."})); });
        if (our_count < expected) die(fmt::format("list_windows gave {} windows, {} are open", our_count, expected));
        if (peer_count == 0) die("xdotool search found nothing (is xdotool installed?)");
        if (round < 0) continue;
        ours.push_back(a);
        peer.push_back(b);
        ratios.push_back(a / b);
    }
    fmt::print("list_windows ({} windows): ours {:.2f} ms, xdotool search {:.2f} ms, median ratio {:.2f} ({} rounds), "
               "windows {} listed / {} named X windows\n",
               expected, median(ours), median(peer), median(ratios), ROUNDS, our_count, peer_count);
}

void bench_type(desktop_test::Zoo& zoo, char const* name, std::string const& text, std::size_t characters) {
    std::vector<double> ours, peer, ratios;
    for (int round = -1; round < ROUNDS; ++round) {
        zoo.clear_entry();
        double a = milliseconds_of([&] {
            if (auto typed = desktop::win::type_text(text); !typed) die(typed.error());
        });
        if (auto got = zoo.entry_when(text); got != text) die(fmt::format("type_text typed «{}», not «{}»", got, text));
        zoo.clear_entry();
        double b = milliseconds_of([&] { desktop_test::output_of({"xdotool", "type", "--delay", "0", text}); });
        std::string peer_got = zoo.entry_when(text);
        if (round < 0) continue;
        if (peer_got != text && round == 0) fmt::print("  (xdotool typed «{}»)\n", peer_got);
        ours.push_back(characters / (a / 1000));
        peer.push_back(characters / (b / 1000));
        ratios.push_back(ours.back() / peer.back());
    }
    fmt::print("type_text {} ({} characters): ours {:.0f} chars/s, xdotool type {:.0f} chars/s, median ratio {:.2f} ({} rounds)\n",
               name, characters, median(ours), median(peer), median(ratios), ROUNDS);
}

} // namespace

int main() {
    auto started = desktop_test::Zoo::start();
    if (!started) die(started.error());
    auto& zoo = *started;
    constexpr std::size_t WINDOWS = 60;
    // The first normal window holds the entry.
    unsigned long typing = zoo->open("normal", "Escritura");
    if (!typing) die("the typing window did not open");
    for (std::size_t i = 1; i < WINDOWS; ++i) {
        if (!zoo->open("normal", fmt::format("Ventana {}", i))) die("a test window did not open");
    }
    bench_list(WINDOWS);

    if (auto focused = desktop::win::focus_window(typing); !focused) die(focused.error());
    zoo->send("focus-entry");
    zoo->wait_for([](nlohmann::json const& line) { return line.contains("focused"); });
    std::string ascii;
    for (int i = 0; i < 120; ++i) ascii += static_cast<char>('a' + i % 26);
    bench_type(*zoo, "ASCII", ascii, 120);
    std::string foreign;
    for (int i = 0; i < 40; ++i) foreign += "ñ€ж";
    bench_type(*zoo, "outside the keymap", foreign, 120);
    return 0;
}
