#include "json/json.h"
#include "proc/proc.h"
#include "proc/test_home.h"
#include "term/describe.h"
#include "term/term.h"

#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <regex>

namespace {

using namespace std::chrono_literals;

// What one terminal sent: the data as one text, and its exit. The sink keeps the record alive, as the
// terminal's threads may still call it after the test is done. Waits end early; nothing asserts durations.
// Unless told to hold, it acknowledges output as it comes, as a page that keeps up does.
class Received {
public:
    enum class Acks { as_it_comes, held };
    explicit Received(Acks acks = Acks::as_it_comes) { m_shared->holding = acks == Acks::held; }

    term::EventSink sink() {
        return [shared = m_shared](term::TerminalEvent const& event) {
            std::uint64_t to_acknowledge = 0;
            std::function<void(std::uint64_t)> acknowledge;
            {
                std::lock_guard lock(shared->mutex);
                if (auto const* data = std::get_if<term::DataEvent>(&event)) {
                    shared->data += data->data;
                    shared->chars += term::page_length(data->data);
                    shared->most_unacknowledged = std::max(shared->most_unacknowledged, shared->chars - shared->acknowledged);
                    if (!shared->holding) to_acknowledge = shared->chars - shared->acknowledged;
                } else {
                    shared->exit = std::get<term::ExitEvent>(event).code, shared->exited = true;
                }
                ++shared->messages;
                shared->acknowledged += to_acknowledge;
                acknowledge = shared->acknowledge;
                shared->changed.notify_all();
            }
            if (to_acknowledge > 0 && acknowledge) acknowledge(to_acknowledge);
            std::lock_guard lock(shared->mutex);
            return shared->accepting;
        };
    }
    // How output is acknowledged, once the terminal is known.
    void acknowledge_with(std::function<void(std::uint64_t)> acknowledge) {
        std::lock_guard lock(m_shared->mutex);
        m_shared->acknowledge = std::move(acknowledge);
    }
    // Acknowledges all but `keep` of what came so far; with `from_now_on`, what comes next too.
    void acknowledge(std::uint64_t keep = 0, bool from_now_on = false) {
        std::function<void(std::uint64_t)> acknowledge;
        std::uint64_t chars = 0;
        {
            std::lock_guard lock(m_shared->mutex);
            auto waiting = m_shared->chars - m_shared->acknowledged;
            chars = waiting > keep ? waiting - keep : 0;
            m_shared->acknowledged += chars;
            if (from_now_on) m_shared->holding = false;
            acknowledge = m_shared->acknowledge;
        }
        if (chars > 0) acknowledge(chars);
    }
    // Whether at least `chars` characters came (10 s at most).
    bool wait_chars(std::uint64_t chars) {
        std::unique_lock lock(m_shared->mutex);
        return m_shared->changed.wait_for(lock, 10s, [&] { return m_shared->chars >= chars; });
    }
    std::uint64_t chars() {
        std::lock_guard lock(m_shared->mutex);
        return m_shared->chars;
    }
    // The most that was ever sent and not acknowledged.
    std::uint64_t most_unacknowledged() {
        std::lock_guard lock(m_shared->mutex);
        return m_shared->most_unacknowledged;
    }
    // Whether the output from `from` on holds `needle` (10 s at most).
    bool wait_text(std::string const& needle, std::size_t from = 0) {
        std::unique_lock lock(m_shared->mutex);
        return m_shared->changed.wait_for(lock, 10s, [&] { return m_shared->data.find(needle, from) != std::string::npos; });
    }
    // The first match of `pattern` in the output, once there is one.
    std::vector<std::string> wait_match(std::string const& pattern) {
        std::regex expression(pattern);
        std::unique_lock lock(m_shared->mutex);
        std::vector<std::string> groups;
        m_shared->changed.wait_for(lock, 10s, [&] {
            std::smatch match;
            if (!std::regex_search(m_shared->data, match, expression)) return false;
            for (auto const& group : match) groups.push_back(group.str());
            return true;
        });
        return groups;
    }
    std::optional<std::optional<std::uint32_t>> wait_exit() {
        std::unique_lock lock(m_shared->mutex);
        if (!m_shared->changed.wait_for(lock, 10s, [&] { return m_shared->exited; })) return std::nullopt;
        return m_shared->exit;
    }
    std::string data() {
        std::lock_guard lock(m_shared->mutex);
        return m_shared->data;
    }
    std::size_t size() {
        std::lock_guard lock(m_shared->mutex);
        return m_shared->data.size();
    }
    void refuse() {
        std::lock_guard lock(m_shared->mutex);
        m_shared->accepting = false;
    }
    std::size_t messages() {
        std::lock_guard lock(m_shared->mutex);
        return m_shared->messages;
    }

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        std::string data;
        std::optional<std::uint32_t> exit;
        bool exited = false;
        bool accepting = true;
        std::size_t messages = 0;
        std::uint64_t chars = 0;
        std::uint64_t acknowledged = 0;
        std::uint64_t most_unacknowledged = 0;
        bool holding = false;
        std::function<void(std::uint64_t)> acknowledge;
    };
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
};

int open_pidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// Whether the process behind `pidfd` ends within 10 s.
bool ends(int pidfd) {
    pollfd probe{pidfd, POLLIN, 0};
    return poll(&probe, 1, 10000) == 1;
}

class Terminals : public proc_test::TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        setenv("SHELL", "/bin/bash", 1);
        m_folder = (root() / "project").string();
        std::filesystem::create_directories(m_folder);
    }
    void TearDown() override {
        term::kill_all(*state, 200ms);
        TempHome::TearDown();
    }
    Status spawn(std::string const& id, Received& received, std::optional<std::string> shell = "bash",
                 std::optional<std::uint16_t> cols = std::nullopt, std::optional<std::uint16_t> rows = std::nullopt) {
        received.acknowledge_with([state = std::weak_ptr(state), id](std::uint64_t chars) {
            if (auto table = state.lock()) (void)term::acknowledge(*table, id, chars);
        });
        return term::spawn(state, {id, m_folder, shell, cols, rows}, received.sink(), 300ms);
    }
    // Types a line and waits for `expected` in what follows.
    void run(std::string const& id, Received& received, std::string const& line, std::string const& expected) {
        auto from = received.size();
        ASSERT_TRUE(term::write(*state, id, line + "\r"));
        EXPECT_TRUE(received.wait_text(expected, from)) << "after " << line << ": " << received.data();
    }
    // The shell's pid (and the last background job's, when one was started), as it prints them.
    std::pair<pid_t, pid_t> pids(std::string const& id, Received& received, std::string const& tag) {
        EXPECT_TRUE(term::write(*state, id, "echo " + tag + ":$$:$!:end\r"));
        auto match = received.wait_match(tag + ":(\\d+):(\\d*):end");
        if (match.empty()) return {-1, -1};
        return {std::stoi(match[1]), match[2].empty() ? -1 : std::stoi(match[2])};
    }

    std::shared_ptr<term::TermState> state = std::make_shared<term::TermState>();
    std::string m_folder;
};

TEST_F(Terminals, BashAndDashRunInTheFolderWithTheTerminalEnvironment) {
    for (std::string shell : {"bash", "sh"}) {
        SCOPED_TRACE(shell);
        Received received;
        ASSERT_TRUE(spawn(shell, received, shell));
        run(shell, received, "echo $PELLMORANE $((6*7))", "1 42");
        run(shell, received, "echo \"[$TERM:$COLORTERM]\"", "[xterm-256color:truecolor]");
        run(shell, received, "pwd", m_folder);
        run(shell, received, "stty -a | grep -o ' iutf8'", " iutf8\r\n");
        run(shell, received, "yes | head -1; echo piped$((1+1))", "piped2");
        run(shell, received, "printf 'a\\377\\303b\\342\\202\\254\\n'", "a\xEF\xBF\xBD\xEF\xBF\xBD" "b€");
        run(shell, received, "exit 3", "");
        EXPECT_EQ(received.wait_exit(), std::optional<std::optional<std::uint32_t>>(3u));
    }
}

TEST_F(Terminals, SizeClampsAndResizeAreSeenByTheShell) {
    struct Case {
        std::string name;
        std::optional<std::uint16_t> cols, rows;
        std::string size;
    };
    std::vector<Case> cases{{"defaults", std::nullopt, std::nullopt, "24 80"}, {"zero", 0, 0, "2 10"}, {"one row", 9, 1, "2 10"}, {"given", 120, 40, "40 120"}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Received received;
        ASSERT_TRUE(spawn(c.name, received, "sh", c.cols, c.rows));
        run(c.name, received, "stty size", c.size + "\r\n");
    }
    Received received;
    ASSERT_TRUE(spawn("resized", received));
    ASSERT_TRUE(term::resize(*state, "resized", 100, 30));
    run("resized", received, "stty size; tput cols", "30 100\r\n100");
    ASSERT_TRUE(term::resize(*state, "resized", 0, 0));
    run("resized", received, "stty size", "2 10");
}

TEST_F(Terminals, ExitCodesNormalAndAfterAKill) {
    Received normal;
    ASSERT_TRUE(spawn("normal", normal));
    run("normal", normal, "exit 0", "");
    EXPECT_EQ(normal.wait_exit(), std::optional<std::optional<std::uint32_t>>(0u));

    Received hung_up;
    ASSERT_TRUE(spawn("hung-up", hung_up));
    run("hung-up", hung_up, "echo ready$((1+1))", "ready2");
    term::kill(*state, "hung-up", 10s); // ends as soon as the shell does; the room is for a loaded machine
    EXPECT_EQ(hung_up.wait_exit(), std::optional<std::optional<std::uint32_t>>(128u + SIGHUP));

    // A shell that ignores the hang-up but reads its terminal ends once the terminal closes, long before the
    // grace, as one that misses the signal does.
    Received deaf;
    ASSERT_TRUE(spawn("deaf", deaf));
    run("deaf", deaf, "trap '' HUP; echo deaf$((1+1))", "deaf2");
    term::kill(*state, "deaf", 10s);
    EXPECT_EQ(deaf.wait_exit(), std::optional<std::optional<std::uint32_t>>(0u));

    // A shell that ignores the hang-up, waiting for a foreground job that ignores it too.
    Received stubborn;
    ASSERT_TRUE(spawn("stubborn", stubborn));
    ASSERT_TRUE(term::write(*state, "stubborn", "trap '' HUP; sh -c 'echo fg:$$:end; exec sleep 1000'\r"));
    auto job = stubborn.wait_match("fg:(\\d+):end");
    ASSERT_EQ(job.size(), 2u);
    int job_fd = open_pidfd(std::stoi(job[1]));
    term::kill(*state, "stubborn", 200ms);
    EXPECT_EQ(stubborn.wait_exit(), std::optional<std::optional<std::uint32_t>>(128u + SIGKILL));
    EXPECT_TRUE(ends(job_fd));
    close(job_fd);

    // The ended terminals are gone from the table.
    for (auto const* id : {"normal", "hung-up", "deaf", "stubborn", "never-there"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(term::write(*state, id, "x").error(), "la terminal ya no existe");
        EXPECT_EQ(term::resize(*state, id, 80, 24).error(), "la terminal ya no existe");
    }
    term::kill(*state, "never-there");
}

TEST_F(Terminals, BadInputStartsNothing) {
    auto file = root() / "file.txt";
    proc_test::write_file(file, "x");
    auto bin = root() / "bin";
    proc_test::write_file(bin / "bash", "not a program\x01\x02");
    chmod((bin / "bash").c_str(), 0755);
    Received received;
    for (auto const& cwd : {(root() / "missing").string(), file.string()}) {
        SCOPED_TRACE(cwd);
        EXPECT_EQ(term::spawn(state, {"t", cwd, std::nullopt, std::nullopt, std::nullopt}, received.sink()).error(),
                  "la carpeta no existe: " + cwd);
    }
    setenv("SHELL", (bin / "bash").c_str(), 1);
    EXPECT_EQ(spawn("t", received).error(), "no se pudo iniciar el shell: Exec format error");
    EXPECT_TRUE(state->sessions.empty());
    EXPECT_EQ(received.messages(), 0u);
    EXPECT_TRUE(term::write(*state, "t", "").error() == "la terminal ya no existe");
}

TEST_F(Terminals, AReusedIdEndsTheEarlierTerminalAndKeepsTheNewOne) {
    Received first;
    ASSERT_TRUE(spawn("same", first));
    auto [first_pid, unused] = pids("same", first, "first");
    ASSERT_GT(first_pid, 0);
    int first_fd = open_pidfd(first_pid);
    Received second;
    ASSERT_TRUE(spawn("same", second));
    EXPECT_TRUE(ends(first_fd));
    close(first_fd);
    ASSERT_TRUE(first.wait_exit());
    // The first terminal's waiter has run: it must have left the second terminal's entry alone.
    run("same", second, "echo still $((40+2))", "still 42");
}

// A background job sits in a group of its own and survives when bash misses the hang-up.
TEST_F(Terminals, KillAllEndsShellsAndTheirJobsAndEveryChannelHearsTheExit) {
    Received received[3];
    std::vector<int> pidfds;
    for (int i = 0; i < 3; ++i) {
        auto id = "t" + std::to_string(i);
        ASSERT_TRUE(spawn(id, received[i]));
        ASSERT_TRUE(term::write(*state, id, "sleep 1000 &\r"));
        auto [shell, job] = pids(id, received[i], "job" + std::to_string(i));
        ASSERT_GT(shell, 0);
        ASSERT_GT(job, 0);
        for (pid_t pid : {shell, job}) {
            int fd = open_pidfd(pid);
            ASSERT_GE(fd, 0);
            pidfds.push_back(fd);
        }
    }
    term::kill_all(*state, 2s);
    EXPECT_TRUE(state->sessions.empty());
    for (int fd : pidfds) {
        EXPECT_TRUE(ends(fd));
        close(fd);
    }
    for (auto& r : received) EXPECT_TRUE(r.wait_exit());
    term::kill_all(*state); // nothing left: answers at once
}

// Calls `call` on a thread of its own and tells what it answered: "ok", its error text, or "no answer"
// when it has not answered within a guard far beyond any loaded machine (every terminal is then ended,
// which frees a hung call, so the test can finish).
std::string answer_of(term::TermState& state, std::function<Status()> call) {
    auto answer = std::async(std::launch::async, std::move(call));
    if (answer.wait_for(30s) != std::future_status::ready) {
        term::kill_all(state, 0ms);
        return "no answer";
    }
    auto status = answer.get();
    return status ? "ok" : status.error();
}

// Ctrl+S stops the shell's output (the terminal's default ixon), so bash blocks echoing and takes no input.
TEST_F(Terminals, AShellThatTakesNoInputNeverBlocksTheCallsOnItsTerminal) {
    Received held, other;
    ASSERT_TRUE(spawn("held", held));
    ASSERT_TRUE(spawn("other", other));
    run("held", held, "stty -a | grep -o ' ixon'", " ixon\r\n");
    auto write = [&](std::string data) { return answer_of(*state, [&, data] { return term::write(*state, "held", data); }); };
    EXPECT_EQ(write("\x13"), "ok");
    EXPECT_EQ(write(std::string(1 << 20, 'a')), "ok");
    // Queued behind the input the shell does not read: it answers, whether or not output resumes.
    EXPECT_EQ(write("\x11"), "ok");
    EXPECT_EQ(answer_of(*state, [&] { return term::resize(*state, "held", 100, 30); }), "ok");
    run("other", other, "echo free$((1+1))", "free2");

    // Past the bound a write is refused whole, and what is queued stays.
    std::string refused;
    for (std::size_t i = 0; i <= term::INPUT_LIMIT >> 20 && (refused.empty() || refused == "ok"); ++i)
        refused = write(std::string(1 << 20, 'b'));
    EXPECT_EQ(refused, term::INPUT_FULL);
    EXPECT_EQ(write("\x11"), "ok");

    EXPECT_EQ(answer_of(*state,
                        [&] {
                            term::kill(*state, "held", 300ms);
                            return Status();
                        }),
              "ok");
    EXPECT_EQ(write("x"), "la terminal ya no existe");
    EXPECT_TRUE(held.wait_exit());
}

// A paste far larger than the pty holds, in many writes, reaches the program whole and in order.
TEST_F(Terminals, QueuedInputReachesTheShellInTheOrderItWasWritten) {
    Received received;
    ASSERT_TRUE(spawn("order", received));
    run("order", received, "stty -icanon -echo; echo raw$((1+1))", "raw2");
    constexpr std::size_t CHUNK = 32 << 10, CHUNKS = 48;
    auto from = received.size();
    auto out = root() / "out.txt";
    ASSERT_TRUE(term::write(*state, "order",
                            "head -c " + std::to_string(CHUNK * CHUNKS) + " > " + out.string() + "; echo done$((1+1))\r"));
    std::string sent;
    for (std::size_t i = 0; i < CHUNKS; ++i) {
        auto number = std::to_string(100000 + i);
        std::string chunk(CHUNK, static_cast<char>('a' + i % 26));
        chunk.replace(0, number.size(), number);
        ASSERT_TRUE(term::write(*state, "order", chunk));
        sent += chunk;
    }
    ASSERT_TRUE(received.wait_text("done2", from)) << received.data().substr(from);
    EXPECT_TRUE(proc_test::slurp(out) == sent) << "the file differs from what was written";
}

TEST_F(Terminals, AReceiverThatIsGoneStopsTheReaderButTheExitIsStillSent) {
    Received received;
    ASSERT_TRUE(spawn("gone", received));
    run("gone", received, "echo up$((1+1))", "up2");
    received.refuse();
    ASSERT_TRUE(term::write(*state, "gone", "echo more\r"));
    ASSERT_TRUE(term::write(*state, "gone", "exit 5\r"));
    EXPECT_EQ(received.wait_exit(), std::optional<std::optional<std::uint32_t>>(5u));
}

TEST_F(Terminals, FloodOfOutputArrivesWhole) {
    Received received;
    ASSERT_TRUE(spawn("flood", received, "sh"));
    auto file = root() / "big.txt";
    std::string line = "0123456789abcdefghijklmnopqrstuvwxyz ñandú €😀\n";
    std::string content;
    for (int i = 0; i < 20000; ++i) content += line;
    proc_test::write_file(file, content);
    run("flood", received, "stty -onlcr; cat " + file.string() + "; echo flood-$((1+1))", "flood-2");
    auto data = received.data();
    EXPECT_NE(data.find(content), std::string::npos);
    EXPECT_EQ(data.find("\xEF\xBF\xBD"), std::string::npos);
}

std::size_t resident_bytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6)) * 1024;
    return 0;
}

// A receiver that acknowledges nothing holds `yes` to the window while another terminal is served; one that
// acknowledges a step at a time gets the output on, a window at a time; Ctrl+C stops it with at most the
// pty's own buffer still to come.
TEST_F(Terminals, OutputWaitsForTheReceiverToAcknowledgeIt) {
    constexpr std::uint64_t WINDOW = term::OUTPUT_HIGH_WATER + term::OUTPUT_BATCH_BYTES;
    Received flood(Received::Acks::held), other;
    ASSERT_TRUE(spawn("flood", flood));
    ASSERT_TRUE(spawn("other", other));
    run("flood", flood, "echo ready$((1+1))", "ready2");
    flood.acknowledge();
    auto resident_before = resident_bytes();
    ASSERT_TRUE(term::write(*state, "flood", "yes\r"));

    ASSERT_TRUE(flood.wait_chars(term::OUTPUT_HIGH_WATER));
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        // What the other terminal runs meanwhile gives the reader every chance to read past the window.
        for (int i = 0; i < 10; ++i) run("other", other, "echo other-$((" + std::to_string(i) + "+1))", "other-" + std::to_string(i + 1));
        auto held = flood.chars();
        EXPECT_LE(flood.most_unacknowledged(), WINDOW);
        // A slow receiver: all but a little under the low water acknowledged, and the output goes on.
        flood.acknowledge(term::OUTPUT_LOW_WATER - 1000);
        EXPECT_TRUE(flood.wait_chars(held + term::OUTPUT_HIGH_WATER / 2)) << "the output did not go on after " << held;
    }
    EXPECT_LE(flood.most_unacknowledged(), WINDOW);
    EXPECT_LT(resident_bytes(), resident_before + (64u << 20));

    // Held again, Ctrl+C, then every character acknowledged as it comes.
    for (int i = 0; i < 3; ++i) run("other", other, "echo held-$((" + std::to_string(i) + "+1))", "held-" + std::to_string(i + 1));
    auto at_interrupt = flood.size();
    ASSERT_TRUE(term::write(*state, "flood", "\x03"));
    ASSERT_TRUE(term::write(*state, "flood", "echo after-$((1+1))\r"));
    flood.acknowledge(0, true);
    ASSERT_TRUE(flood.wait_text("after-2", at_interrupt));
    auto after = flood.data().find("after-2", at_interrupt);
    EXPECT_LE(after - at_interrupt, 2 * term::OUTPUT_BATCH_BYTES) << "output went on after Ctrl+C";
    EXPECT_LE(flood.most_unacknowledged(), WINDOW);
}

// A burst is sent in messages of many reads each; what the page counts is what JavaScript's length gives.
TEST_F(Terminals, BurstsGoOutInBatchesCountedAsThePageCounts) {
    Received received;
    ASSERT_TRUE(spawn("burst", received, "sh"));
    run("burst", received, "echo ready$((1+1))", "ready2");
    auto messages_before = received.messages();
    auto from = received.size();
    constexpr std::size_t LINES = 200000; // "y\r\n" each
    run("burst", received, "yes | head -n " + std::to_string(LINES) + "; echo burst-$((1+1))", "burst-2");
    auto bytes = received.size() - from;
    EXPECT_GE(bytes, LINES * 3);
    // One message per pty read would be a message per 4 KiB at most.
    EXPECT_LT(received.messages() - messages_before, bytes / 4096) << "output was not batched";

    struct Case {
        std::string text;
        std::uint64_t units;
    };
    for (auto const& c : std::vector<Case>{{"", 0}, {"abc", 3}, {"ñandú", 5}, {"€", 1}, {"😀", 2}, {"a\xEF\xBF\xBD" "b", 3}})
        EXPECT_EQ(term::page_length(c.text), c.units) << c.text;
}

TEST(TerminalEvent, JsonShapes) {
    EXPECT_EQ(json::dump(json::write(term::TerminalEvent(term::DataEvent{"hola"}))), R"({"kind":"data","data":"hola"})");
    EXPECT_EQ(json::dump(json::write(term::TerminalEvent(term::ExitEvent{2147483648u}))), R"({"kind":"exit","code":2147483648})");
    EXPECT_EQ(json::dump(json::write(term::TerminalEvent(term::ExitEvent{}))), R"({"kind":"exit","code":null})");
    auto args = json::read_text<term::TermSpawnArgs>(R"({"id":"a","shell":null,"rows":5})");
    ASSERT_FALSE(args);
    EXPECT_EQ(args.error(), "missing field `cwd`");
    EXPECT_FALSE(json::read_text<term::TermSpawnArgs>(R"({"id":"a","cwd":"/","cols":65536})"));
}

} // namespace
