// Element actions on the test app (run under tests/desktop-session.sh): `act` on the zoo's "Guardar",
// `set_value` on its "Buscar" and `pick_option` among the 55 entries of the forms window's "Ciudad", each
// beside the same DoAction / SetTextContents / open-wait-click calls made directly with python3-pyatspi on
// elements it found beforehand, in the same run. Rounds alternate the two sides after a warm-up of each;
// medians of 20 rounds and the median ratio show what the job protocol and the reader's checks add. Also:
// how soon after `act`'s reply the worker starts the next job. Last, around the modal window's entry and
// button, whose handlers open a dialog in a nested main loop: the `type` and `click` tools' whole answer
// (the report naming and reading the dialog) beside pyatspi's same action, the same 450 ms and a walk of
// the dialog; the dialog is answered outside the timing.

#include "../side_by_side.h"
#include "desktop/tools/tools.h"
#include "desktop/uia/detail/job.h"
#include "fixtures/zoo_driver.h"
#include "line_peer.h"

#include <fmt/core.h>

#include <thread>

namespace {

constexpr char const* BENCH = "bench_uia_actions";
constexpr int ROUNDS = 20;

using Clock = std::chrono::steady_clock;

std::string ref_of(std::string const& snapshot, std::string const& line_start) {
    auto line = snapshot.find(line_start);
    if (line == std::string::npos) return "";
    auto open = snapshot.find(" [e", line);
    return snapshot.substr(open + 2, snapshot.find(']', open) - open - 2);
}

// The window's snapshot once the application has exported it whole.
std::string settled(desktop::uia::Reader& reader, unsigned long window, std::string const& marker) {
    for (int i = 0; i < 100; ++i) {
        auto text = reader.snapshot(window, std::nullopt, 350);
        if (text && text->find(marker) != std::string::npos) return *text;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    bench::fail_side(BENCH, "the window never showed on the accessibility bus");
}

bench::Measure timed_peer(bench::LinePeer& peer, std::function<std::string()> command) {
    return [&peer, command = std::move(command)]() -> Result<double> {
        auto answer = peer.ask(command());
        if (!answer) return fail(answer.error());
        return std::stod(*answer);
    };
}

template <class Call>
bench::Measure timed_ours(Call call) {
    return [call]() -> Result<double> {
        auto start = Clock::now();
        if (auto failed = call()) return fail(*failed);
        return bench::ms_between(start, Clock::now());
    };
}

void print(std::string_view what, bench::Rounds const& rounds) {
    fmt::print("{}: ours median {:.1f} ms, pyatspi median {:.1f} ms; {}\n", what, rounds.ours_median(),
               rounds.peer_median(), bench::ratio_text(rounds));
}

} // namespace

int main() {
    auto zoo = desktop_test::Zoo::start();
    if (!zoo) bench::fail_side(BENCH, zoo.error());
    unsigned long widgets = (*zoo)->open("zoo", "Zoo de widgets");
    unsigned long forms = (*zoo)->open("forms", "Formulario");
    if (!widgets || !forms) bench::fail_side(BENCH, "the test app's windows did not open");
    desktop::uia::Reader reader;
    std::string zoo_text = settled(reader, widgets, "\"Buscar\"");
    std::string forms_text = settled(reader, forms, "\"Lienzo\"");
    std::string save = ref_of(zoo_text, "  - button \"Guardar\" [");
    std::string search = ref_of(zoo_text, "  - edit \"Buscar\" [");
    std::string city = ref_of(forms_text, "  - combobox \"Ciudad\" [");

    bench::LinePeer peer(BENCH, "/usr/bin/python3", {PM_UIA_ACTIONS_PYATSPI});
    for (auto const& title : {"Zoo de widgets", "Formulario"}) {
        if (auto found = peer.ask(fmt::format("find {} {}", (*zoo)->pid(), title)); !found) bench::fail_side(BENCH, found.error());
    }

    auto act = bench::alternate(BENCH, timed_ours([&]() -> std::optional<std::string> {
        auto done = reader.act(save);
        if (!done) return done.error();
        if (!*done) return "no method applied";
        return std::nullopt;
    }), timed_peer(peer, [] { return std::string("act Guardar"); }), ROUNDS);
    (*zoo)->drain(std::chrono::milliseconds(100));
    print("act on a button (DoAction)", act);

    int typed = 0;
    auto set = bench::alternate(BENCH, timed_ours([&]() -> std::optional<std::string> {
        auto done = reader.set_value(search, fmt::format("búsqueda {}", ++typed));
        if (!done) return done.error();
        if (*done != true) return "not set";
        return std::nullopt;
    }), timed_peer(peer, [&] { return fmt::format("set Buscar búsqueda {}", ++typed); }), ROUNDS);
    (*zoo)->drain(std::chrono::milliseconds(100));
    print("set_value on an entry (SetTextContents)", set);

    // Each round chooses another entry, so that every pick really changes the selection.
    int picked = 0;
    auto pick = bench::alternate(BENCH, timed_ours([&]() -> std::optional<std::string> {
        auto done = reader.pick_option(city, fmt::format("Ciudad {}", 30 + ++picked % 20));
        if (!done) return done.error();
        return std::nullopt;
    }), timed_peer(peer, [&] { return fmt::format("pick Ciudad Ciudad {}", 30 + ++picked % 20); }), ROUNDS);
    (*zoo)->drain(std::chrono::milliseconds(100));
    print("pick_option among 55 entries (open, 250 ms, choose)", pick);

    // The worker's hand-over: from `act`'s reply to the start of the next job's body.
    std::vector<double> handover;
    for (int i = 0; i < ROUNDS; ++i) {
        if (!reader.act(save)) bench::fail_side(BENCH, "act failed");
        auto replied = Clock::now();
        auto started = reader.run_job<Clock::time_point>([](desktop::uia::Context&) -> Result<Clock::time_point> { return Clock::now(); });
        if (!started) bench::fail_side(BENCH, started.error());
        handover.push_back(bench::ms_between(replied, *started));
    }
    (*zoo)->drain(std::chrono::milliseconds(100));
    fmt::print("next job started after act's reply: median {:.3f} ms ({} rounds)\n", bench::Rounds::median(handover), ROUNDS);

    unsigned long modal = (*zoo)->open("modal", "Con diálogo");
    if (!modal) bench::fail_side(BENCH, "the modal window did not open");
    std::string modal_text;
    for (int i = 0; i < 100 && modal_text.find("\"Preguntar\"") == std::string::npos; ++i) {
        auto info = desktop::win::window_info(modal, desktop::win::foreground_window());
        auto got = info ? desktop::tools::window_snapshot(*info, std::nullopt, 350) : Result<std::string>(fail("no window"));
        if (got) modal_text = *got;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::string confirm = ref_of(modal_text, "  - edit \"Confirmar\" [");
    std::string ask = ref_of(modal_text, "  - button \"Preguntar\" [");
    if (confirm.empty() || ask.empty()) bench::fail_side(BENCH, "the modal window never showed on the accessibility bus");
    if (auto found = peer.ask(fmt::format("find {} Con diálogo", (*zoo)->pid())); !found) bench::fail_side(BENCH, found.error());
    auto answer_dialog = [&]() -> std::optional<std::string> {
        if (!(*zoo)->wait_for([](auto const& line) { return line.value("event", "") == "dialog"; })) return "no dialog opened";
        (*zoo)->send("answer");
        if (!(*zoo)->wait_for([](auto const& line) { return line.value("event", "") == "answered"; })) return "the dialog never closed";
        (*zoo)->drain(std::chrono::milliseconds(100));
        return std::nullopt;
    };
    auto tool_then_answer = [&](std::function<Result<desktop::tools::Outcome>()> tool) -> bench::Measure {
        return [&, tool]() -> Result<double> {
            auto start = Clock::now();
            auto got = tool();
            double ms = bench::ms_between(start, Clock::now());
            if (!got) return fail(got.error());
            auto text = got->result["content"][0]["text"].get<std::string>();
            if (text.find("\"Aceptar\"") == std::string::npos) return fail("the report did not read the dialog: " + text);
            if (auto failed = answer_dialog()) return fail(*failed);
            return ms;
        };
    };
    auto peer_then_answer = [&](std::function<std::string()> command) -> bench::Measure {
        return [&, command]() -> Result<double> {
            auto answer = peer.ask(command());
            if (!answer) return fail(answer.error());
            if (auto failed = answer_dialog()) return fail(*failed);
            return std::stod(*answer);
        };
    };
    constexpr int DIALOG_ROUNDS = 5;
    int asked = 0;
    auto typed_dialog = bench::alternate(BENCH, tool_then_answer([&] {
        return desktop::tools::type({{"ref", confirm}, {"text", fmt::format("sí {}", ++asked)}});
    }), peer_then_answer([&] { return fmt::format("ask {} set Confirmar sí {}", (*zoo)->pid(), ++asked); }), DIALOG_ROUNDS);
    print("type into an entry whose change opens a modal dialog (action to answer)", typed_dialog);
    auto clicked = bench::alternate(BENCH, tool_then_answer([&] { return desktop::tools::click({{"ref", ask}}); }),
                                    peer_then_answer([&] { return fmt::format("ask {} act Preguntar", (*zoo)->pid()); }),
                                    DIALOG_ROUNDS);
    print("click on a button that opens a modal dialog (action to answer)", clicked);
    return 0;
}
