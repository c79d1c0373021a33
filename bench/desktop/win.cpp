// Window listing and typing beside xdotool, on the test application's windows (run under
// tests/desktop-session.sh): list_windows with 60 windows open against `xdotool search --name .`, and
// type_text throughput (ASCII and characters outside the keymap) against `xdotool type --delay 0`.
// Rounds alternate ours and xdotool after a warm-up of each; medians of 20 rounds and their ratio, ours /
// xdotool in time (typing as time per character). Characters outside the keymap are typed on keycodes the
// program lends them and keeps a while; each turn finds them lent, whichever side went before.

#include "fixtures/zoo_driver.h"

#include "desktop/win/win.h"
#include "side_by_side.h"
#include "x11/keymap.h"
#include "x11/x11.h"

#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr int ROUNDS = 20;

using Clock = std::chrono::steady_clock;

[[noreturn]] void die(std::string const& text) { bench::fail_side("bench_desktop_win", text); }

std::size_t line_count(std::string const& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

void bench_list(std::size_t expected) {
    std::size_t our_count = 0, peer_count = 0;
    auto rounds = bench::alternate(
        "bench_desktop_win",
        [&]() -> Result<double> {
            auto start = Clock::now();
            our_count = desktop::win::list_windows().size();
            double const ms = bench::ms_between(start, Clock::now());
            if (our_count < expected) return fail(fmt::format("list_windows gave {} windows, {} are open", our_count, expected));
            return ms;
        },
        [&]() -> Result<double> {
            auto start = Clock::now();
            peer_count = line_count(desktop_test::output_of({"xdotool", "search", "--name", "."}));
            double const ms = bench::ms_between(start, Clock::now());
            if (peer_count == 0) return fail("xdotool search found nothing (is xdotool installed?)");
            return ms;
        },
        ROUNDS);
    fmt::print("list_windows ({} windows): ours {:.2f} ms, xdotool search {:.2f} ms, {}, windows {} listed / {} named X windows\n",
               expected, rounds.ours_median(), rounds.peer_median(), bench::ratio_text(rounds), our_count, peer_count);
}

// The code points of well-formed UTF-8.
std::vector<char32_t> code_points(std::string const& text) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < text.size();) {
        auto const lead = static_cast<unsigned char>(text[i]);
        int const extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
        char32_t point = extra == 0 ? lead : lead & (0x3F >> extra);
        for (int k = 1; k <= extra && i + k < text.size(); ++k) point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(point);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

// The characters of `text` the keyboard map lacks, on keycodes lent as type_text lends them and just used,
// so the sweep that gives idle ones back leaves them there for the turn. Without it, xdotool would type on
// the keycodes ours lent only when ours had typed shortly before it.
void lend_missing(std::string const& text) {
    auto x = x11::Connection::open();
    if (!x) die("no X connection for the keyboard map");
    x11::Keymap map(*x);
    std::vector<std::uint32_t> missing;
    for (auto point : code_points(text)) {
        auto keysym = x11::keysym_of(point);
        if (!map.find(keysym) && std::find(missing.begin(), missing.end(), keysym) == missing.end()) missing.push_back(keysym);
    }
    if (!map.map_spares(missing)) die("no spare keycodes for the characters outside the keymap");
    for (auto point : code_points(text)) (void)map.code_of(x11::keysym_of(point));
}

// Time per character on each side, so the ratio reads like every other one: below 1, ours is faster.
void bench_type(desktop_test::Zoo& zoo, char const* name, std::string const& text, std::size_t characters) {
    bool peer_reported = false;
    auto rounds = bench::alternate(
        "bench_desktop_win",
        [&]() -> Result<double> {
            lend_missing(text);
            zoo.clear_entry();
            auto start = Clock::now();
            if (auto typed = desktop::win::type_text(text); !typed) return fail(typed.error());
            double const ms = bench::ms_between(start, Clock::now());
            if (auto got = zoo.entry_when(text); got != text) return fail(fmt::format("type_text typed «{}», not «{}»", got, text));
            return ms * 1000 / static_cast<double>(characters);
        },
        [&]() -> Result<double> {
            lend_missing(text);
            zoo.clear_entry();
            auto start = Clock::now();
            desktop_test::output_of({"xdotool", "type", "--delay", "0", text});
            double const ms = bench::ms_between(start, Clock::now());
            if (std::string got = zoo.entry_when(text); got != text && !peer_reported) {
                fmt::print("  (xdotool typed «{}»)\n", got);
                peer_reported = true;
            }
            return ms * 1000 / static_cast<double>(characters);
        },
        ROUNDS);
    auto per_s = [](double us) { return us > 0 ? 1e6 / us : 0; };
    fmt::print("type_text {} ({} characters): ours {:.0f} us/char ({:.0f} chars/s), xdotool type {:.0f} us/char ({:.0f} chars/s), "
               "time per character {}\n",
               name, characters, rounds.ours_median(), per_s(rounds.ours_median()), rounds.peer_median(),
               per_s(rounds.peer_median()), bench::ratio_text(rounds));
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
