// Applications that do not answer: one stopped (SIGSTOP) holds the accessibility worker only until the
// caller's wait runs out, is then left alone for a while, and never holds up the others; one whose action
// opens a modal dialog keeps running, its dialog closes on a real key press and it answers snapshots.

#include "desktop/uia/detail/job.h"
#include "desktop/uia/texts.h"
#include "desktop/win/win.h"
#include "fixtures/zoo_driver.h"

#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <thread>

namespace {

using desktop_test::Zoo;
using namespace desktop::uia;

Result<std::string> settled_snapshot(Reader& reader, unsigned long window, std::string const& marker = "Guardar") {
    Result<std::string> got = fail("not tried");
    for (int i = 0; i < 50; ++i) {
        got = reader.snapshot(window, std::nullopt, 350);
        if (got && got->find(marker) != std::string::npos) return got;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return got;
}

std::string ref_of(std::string const& snapshot, std::string const& line_start) {
    auto line = snapshot.find(line_start);
    if (line == std::string::npos) return "";
    auto open = snapshot.find(" [e", line);
    return snapshot.substr(open + 2, snapshot.find(']', open) - open - 2);
}

// Messages the worker's backend has sent to the application of a reference so far.
std::uint64_t sent_to(Reader& reader, std::string const& ref) {
    auto got = reader.run_job<std::uint64_t>([ref](Context& context) -> Result<std::uint64_t> {
        auto entry = lookup_ref(context, ref);
        if (!entry) return fail(entry.error());
        return context.tree->round_trips_to((*entry)->element.app);
    });
    return got ? *got : 0;
}

// Two instances of the test app: one to stop, one that goes on.
class HungApp : public ::testing::Test {
protected:
    void SetUp() override {
        auto first = Zoo::start();
        ASSERT_TRUE(first) << first.error();
        auto second = Zoo::start();
        ASSERT_TRUE(second) << second.error();
        stopped = std::move(*first);
        other = std::move(*second);
        hung_window = stopped->open("zoo", "Zoo detenido");
        other_window = other->open("zoo", "Zoo vivo");
        ASSERT_NE(hung_window, 0u);
        ASSERT_NE(other_window, 0u);
    }

    std::unique_ptr<Zoo> stopped;
    std::unique_ptr<Zoo> other;
    unsigned long hung_window = 0;
    unsigned long other_window = 0;
};

TEST_F(HungApp, TheCallerGetsATextAndTheNextApplicationIsServedAtOnce) {
    Options options;
    options.timings.reply_wait = std::chrono::seconds(4);
    options.timings.bus_timeout = std::chrono::seconds(3);
    Reader reader(options);
    ASSERT_TRUE(settled_snapshot(reader, hung_window));
    ASSERT_TRUE(settled_snapshot(reader, other_window));

    ::kill(stopped->pid(), SIGSTOP);
    auto during = std::async(std::launch::async, [&] { return reader.snapshot(hung_window, std::nullopt, 350); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Queued behind the hung snapshot: must never run once its caller has given up.
    std::atomic<bool> ran_late{false};
    auto queued = std::async(std::launch::async, [&] {
        return reader.run_job<int>([&](Context&) -> Result<int> {
            ran_late = true;
            return 1;
        });
    });
    auto hung = during.get();
    ASSERT_FALSE(hung) << "a stopped application gave a snapshot";
    EXPECT_EQ(hung.error(), text::NOT_ANSWERING);
    (void)queued.get();
    bool ran_in_time = ran_late;

    auto next = reader.snapshot(other_window, std::nullopt, 350);
    ASSERT_TRUE(next) << next.error();
    EXPECT_NE(next->find("- button \"Guardar\" [e"), std::string::npos);

    ::kill(stopped->pid(), SIGCONT);
    std::this_thread::sleep_for(std::chrono::seconds(4));
    if (!ran_in_time) EXPECT_FALSE(ran_late) << "a job whose caller had given up ran once the application went on";
    stopped->send("entry");
    EXPECT_TRUE(stopped->wait_for([](auto const& line) { return line.contains("entry"); })) << "the fixture still runs";
    auto again = settled_snapshot(reader, hung_window);
    EXPECT_TRUE(again) << again.error();
}

// Once a stopped application has been found not answering, jobs for it fail at once and send it nothing,
// and a snapshot of another application queued behind them is answered; once it runs again and the
// memory has run out, it is read again.
TEST_F(HungApp, AStoppedApplicationIsLeftAloneForAWhileAndHoldsUpNoOne) {
    Options options;
    options.timings.bus_timeout = std::chrono::seconds(2);
    // Long enough to outlast the steps below on a loaded machine; the last step waits it out.
    options.timings.not_answering_memory = std::chrono::seconds(20);
    Reader reader(options);
    auto before = settled_snapshot(reader, hung_window);
    ASSERT_TRUE(before) << before.error();
    ASSERT_TRUE(settled_snapshot(reader, other_window));
    std::string save = ref_of(*before, "  - button \"Guardar\" [");
    std::string search = ref_of(*before, "  - edit \"Buscar\" [");
    ASSERT_FALSE(save.empty());

    ::kill(stopped->pid(), SIGSTOP);
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{stopped->pid()};
    auto first = reader.act(save);
    ASSERT_FALSE(first) << "a stopped application was acted on";
    EXPECT_EQ(first.error(), text::NOT_ANSWERING);

    std::uint64_t sent = sent_to(reader, save);
    auto later = std::async(std::launch::async, [&] { return reader.snapshot(hung_window, std::nullopt, 350); });
    auto behind = std::async(std::launch::async, [&] { return reader.snapshot(other_window, std::nullopt, 350); });
    auto later_act = reader.act(save);
    auto later_snapshot = later.get();
    auto served = behind.get();
    ASSERT_TRUE(served) << served.error();
    EXPECT_NE(served->find("- button \"Guardar\" [e"), std::string::npos);
    EXPECT_EQ(later_snapshot, Result<std::string>(fail(text::NOT_ANSWERING)));
    EXPECT_EQ(later_act.error(), text::NOT_ANSWERING);
    // Each tool's first step, and the writes and reads after it: the same text, never the bus library's.
    EXPECT_EQ(reader.ref_window(save).error(), text::NOT_ANSWERING);
    EXPECT_EQ(reader.set_value(search, "x").error(), text::NOT_ANSWERING);
    EXPECT_EQ(reader.ref_point(save).error(), text::NOT_ANSWERING);
    EXPECT_EQ(reader.read_text(search, 100).error(), text::NOT_ANSWERING);
    EXPECT_EQ(reader.focus_ref(search).error(), text::NOT_ANSWERING);
    EXPECT_EQ(reader.read_value(search), std::nullopt);
    EXPECT_EQ(sent_to(reader, save), sent) << "jobs for an application known not to answer sent it messages";

    ::kill(stopped->pid(), SIGCONT);
    stopped->send("entry");
    EXPECT_TRUE(stopped->wait_for([](auto const& line) { return line.contains("entry"); })) << "the fixture still runs";
    Result<std::string> again = fail("not tried");
    for (int i = 0; i < 150 && !again; ++i) {
        again = reader.snapshot(hung_window, std::nullopt, 350);
        if (!again) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_TRUE(again) << again.error();
    EXPECT_NE(again->find("- button \"Guardar\" [e"), std::string::npos);
}

// The modal dialog that an entry's change handler or a button's click handler opens with a nested main
// loop: the call is reported, the application serves snapshots of the dialog while it is open, and a real
// Enter closes it.
class ModalDialog : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = Zoo::start();
        ASSERT_TRUE(started) << started.error();
        zoo = std::move(*started);
        window = zoo->open("modal", "Con diálogo");
        ASSERT_NE(window, 0u);
        options.timings.call_wait = std::chrono::seconds(1);
        reader = std::make_unique<Reader>(options);
        auto snapshot = settled_snapshot(*reader, window, "Preguntar");
        ASSERT_TRUE(snapshot) << snapshot.error();
        whole = *snapshot;
        zoo->drain(std::chrono::milliseconds(200));
    }

    // The dialog, read while it is open; then closed by a real key press.
    void read_and_answer_the_dialog() {
        ASSERT_TRUE(zoo->wait_for([](auto const& line) { return line.value("event", "") == "dialog"; })) << "no dialog opened";
        desktop::win::WindowId dialog = 0;
        for (int i = 0; i < 50 && !dialog; ++i) {
            for (auto const& info : desktop::win::list_windows()) {
                if (info.title == "Confirmación") dialog = info.hwnd;
            }
            if (!dialog) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_NE(dialog, 0u) << "the dialog is not listed";
        auto shown = settled_snapshot(*reader, dialog, "Aceptar");
        ASSERT_TRUE(shown) << shown.error();
        EXPECT_NE(shown->find("\"¿Seguro?\""), std::string::npos) << *shown;
        ASSERT_TRUE(desktop::win::focus_window(dialog));
        ASSERT_TRUE(desktop::win::send_keys("enter"));
        auto answered = zoo->wait_for([](auto const& line) { return line.value("event", "") == "answered"; });
        ASSERT_TRUE(answered) << "the dialog did not close on Enter: the application is stuck";
        EXPECT_EQ((*answered)["response"], -5); // the default button's answer
        auto after = reader->snapshot(window, std::nullopt, 350);
        ASSERT_TRUE(after) << after.error();
        EXPECT_NE(after->find("\"Preguntar\""), std::string::npos);
        zoo->send("entry");
        EXPECT_TRUE(zoo->wait_for([](auto const& line) { return line.contains("entry"); })) << "the application froze";
    }

    std::unique_ptr<Zoo> zoo;
    unsigned long window = 0;
    Options options;
    std::unique_ptr<Reader> reader;
    std::string whole;
};

TEST_F(ModalDialog, OpenedFromAnEntrysChange) {
    auto written = reader->set_value(ref_of(whole, "  - edit \"Confirmar\" ["), "sí");
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, std::optional<bool>(false)) << "the change was reported done while its dialog was open";
    read_and_answer_the_dialog();
}

TEST_F(ModalDialog, OpenedFromAButtonsClick) {
    auto acted = reader->act(ref_of(whole, "  - button \"Preguntar\" ["));
    ASSERT_TRUE(acted) << acted.error();
    ASSERT_TRUE(*acted);
    EXPECT_EQ((*acted)->method, "invoke");
    read_and_answer_the_dialog();
    // The application still takes actions afterwards.
    auto again = reader->act(ref_of(whole, "  - button \"Preguntar\" ["));
    ASSERT_TRUE(again && *again) << (again ? "no method" : again.error());
    read_and_answer_the_dialog();
}

} // namespace
