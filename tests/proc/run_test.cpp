// The git and gh runner against a real test child: every answer and error text, what is logged,
// the environment, the deadline and the write failure.
#include "base/text.h"
#include "proc/describe.h"
#include "proc/proc.h"

#include "log_collector.h"
#include "test_home.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using proc_test::LogCollector;
using proc_test::TempHome;

std::string const CHILD = PM_PROC_CHILD;

class Run : public TempHome {
protected:
    proc::ProcRequest child(std::vector<std::string> args) {
        proc::ProcRequest request;
        request.program = CHILD;
        request.folder = root().string();
        request.args = std::move(args);
        return request;
    }
    LogCollector log;
};

std::string repeated(std::size_t count, char c) { return std::string(count, c); }

// A process is gone once /proc no longer lists it or lists it as a zombie. Bounded: a few seconds.
bool ends_soon(pid_t pid) {
    for (int i = 0; i < 500; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text;
        if (!std::getline(stat, text)) return true;
        auto close = text.rfind(')');
        if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z') return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

pid_t read_pid(std::filesystem::path const& file) {
    std::ifstream in(file);
    pid_t pid = -1;
    in >> pid;
    return pid;
}

TEST_F(Run, AnswersErrorTextsAndLogsWhatEnded) {
    auto a_file = root() / "a file";
    std::ofstream(a_file) << "x";
    auto not_executable = root() / "tool";
    std::ofstream(not_executable) << "#!/bin/sh\n";
    std::filesystem::permissions(not_executable, std::filesystem::perms::owner_read);

    struct Logged {
        bool ok;
        std::string output;
    };
    struct Case {
        std::string name;
        proc::ProcRequest request;
        bool ok;
        std::string answer;
        std::optional<Logged> logged;
    };
    auto quiet = [](proc::ProcRequest r) {
        r.quiet = true;
        return r;
    };
    auto in = [](proc::ProcRequest r, std::string folder) {
        r.folder = std::move(folder);
        return r;
    };
    auto input = [](proc::ProcRequest r, std::string bytes) {
        r.stdin_bytes = std::move(bytes);
        return r;
    };
    auto program = [](proc::ProcRequest r, std::string name, std::optional<std::string> not_found = {}) {
        r.program = std::move(name);
        r.not_found = std::move(not_found);
        return r;
    };
    std::vector<Case> const cases = {
        {"standard output, untrimmed", child({"out", " h\xC3\xA9llo\\n"}), true, " h\xC3\xA9llo\n", Logged{true, "h\xC3\xA9llo"}},
        {"invalid UTF-8 becomes U+FFFD", child({"out", "a\\xffb"}), true, "a\xEF\xBF\xBD" "b", Logged{true, "a\xEF\xBF\xBD" "b"}},
        {"trimmed standard error", child({"out", "x", "err", "  no anda \\n", "exit", "1"}), false, "no anda",
         Logged{false, "no anda"}},
        {"trimmed standard output when the error output is blank", child({"out", " salida \\n", "err", " \\t\\n", "exit", "1"}),
         false, "salida", Logged{false, ""}},
        {"exit code when both are blank", child({"out", " ", "exit", "1"}), false,
         CHILD + " terminó con error (exit Some(1))", Logged{false, ""}},
        {"exit code 128", child({"exit", "128"}), false, CHILD + " terminó con error (exit Some(128))", Logged{false, ""}},
        {"ended by a signal has no exit code", child({"die", "9"}), false, CHILD + " terminó con error (exit None)",
         Logged{false, ""}},
        {"quiet success is not logged", quiet(child({"out", "x"})), true, "x", std::nullopt},
        {"quiet failure is logged", quiet(child({"err", "e", "exit", "2"})), false, "e", Logged{false, "e"}},
        {"missing folder", in(child({}), "/nonexistent/a b"), false, "la carpeta no existe: /nonexistent/a b", std::nullopt},
        {"folder is a file", in(child({}), a_file.string()), false, "la carpeta no existe: " + a_file.string(), std::nullopt},
        {"missing program", program(child({}), "pm-no-such-program"), false,
         "pm-no-such-program no está instalado o no está en el PATH", std::nullopt},
        {"missing program with its own text", program(child({}), "pm-no-such-program", "falta la herramienta"), false,
         "falta la herramienta", std::nullopt},
        {"program that cannot start", program(child({}), not_executable.string()), false,
         "no se pudo ejecutar " + not_executable.string() + ": Permission denied", std::nullopt},
        {"empty input is a pipe closed at once", input(child({"stdin-kind"}), ""), true, "pipe end\n", Logged{true, "pipe end"}},
        {"no input is the null device", child({"stdin-kind"}), true, "null end\n", Logged{true, "null end"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = proc::run(c.request);
        ASSERT_EQ(result.has_value(), c.ok) << (result ? *result : result.error());
        EXPECT_EQ(c.ok ? *result : result.error(), c.answer);
        auto entries = log.take();
        ASSERT_EQ(entries.size(), c.logged ? 1u : 0u);
        if (!c.logged) continue;
        EXPECT_EQ(entries[0].tool, c.request.program);
        EXPECT_EQ(entries[0].args, c.request.args);
        EXPECT_EQ(entries[0].cwd, c.request.folder);
        EXPECT_EQ(entries[0].ok, c.logged->ok);
        EXPECT_EQ(entries[0].output, c.logged->output);
    }
}

// A probe's "no" is its answer: nothing is logged for it, quiet or not, so no error is counted.
TEST_F(Run, AProbesNoIsAnAnswerThatIsNotLogged) {
    struct Case {
        char const* name;
        std::vector<std::string> args;
        bool quiet;
        Result<proc::Answer> answer;
        std::optional<bool> logged_ok; // nullopt: nothing logged
    };
    std::vector<Case> const cases = {
        {"found", {"out", "origin/main\\n"}, true, proc::Answer{true, "origin/main\n"}, std::nullopt},
        {"no, quiet, with what it said", {"err", "  You are not logged in.\\n", "exit", "1"}, true,
         proc::Answer{false, "You are not logged in."}, std::nullopt},
        {"no, logged request", {"exit", "1"}, false, proc::Answer{false, ""}, std::nullopt},
        {"found, logged request", {"out", "x"}, false, proc::Answer{true, "x"}, true},
        {"a real failure stays one", {"err", "fatal: not a git repository", "exit", "128"}, true,
         fail("fatal: not a git repository"), false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = child(c.args);
        request.quiet = c.quiet;
        EXPECT_EQ(proc::probe(request, 1), c.answer);
        auto entries = log.take();
        ASSERT_EQ(entries.size(), c.logged_ok ? 1u : 0u);
        if (c.logged_ok) EXPECT_EQ(entries[0].ok, *c.logged_ok);
    }
    // run() keeps a "no" a failure, as before.
    auto plain = proc::run(child({"exit", "1"}));
    ASSERT_FALSE(plain);
    EXPECT_EQ(log.take().size(), 1u);
}

TEST_F(Run, LoggedOutputIsCutAt4000BytesOnACharacterBoundary) {
    std::string const mark = "\n\xE2\x80\xA6";
    struct Case {
        char const* name;
        std::string output;
        std::string logged;
    };
    Case const cases[] = {
        {"4000 bytes whole", repeated(4000, 'a'), repeated(4000, 'a')},
        {"4001 bytes cut", repeated(4001, 'a'), repeated(4000, 'a') + mark},
        {"trimmed before measuring", "  \n" + repeated(4000, 'a') + "\n\n", repeated(4000, 'a')},
        {"cut before a letter that crosses byte 4000", repeated(3999, 'a') + "\xC3\xB1", repeated(3999, 'a') + mark},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        proc::log_run("git", {"status"}, "/repo", proc::Ran::ok, std::chrono::steady_clock::now(), c.output);
        auto entries = log.take();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].output, c.logged);
    }
    // Through a run: the answer stays whole, only the log is cut.
    auto result = proc::run(child({"out", repeated(5000, 'b')}));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->size(), 5000u);
    auto entries = log.take();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].output, repeated(4000, 'b') + mark);
}

TEST_F(Run, LogEntryIsWrittenWithItsKeysInOrder) {
    proc::ProcLogEntry entry{"git", {"-c", "core.quotepath=false", "status"}, "/r", true, 12, "salida"};
    EXPECT_EQ(json::dump(json::write(entry)),
              R"({"tool":"git","args":["-c","core.quotepath=false","status"],"cwd":"/r","ok":true,"ms":12,"output":"salida"})");
}

TEST_F(Run, WithoutASinkTheRunStillAnswersAndNothingIsKept) {
    proc::set_log_sink(nullptr);
    EXPECT_FALSE(proc::has_log_sink());
    auto result = proc::run(child({"out", "x"}));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, "x");
    LogCollector later;
    EXPECT_TRUE(later.take().empty()) << "entries are dropped, not queued";
}

TEST_F(Run, ChildGetsThePromptAndColourVariablesInOrder) {
    for (auto const* name : {"GIT_TERMINAL_PROMPT", "GH_PROMPT_DISABLED", "GIT_OPTIONAL_LOCKS", "GIT_LITERAL_PATHSPECS"})
        unsetenv(name);
    setenv("NO_COLOR", "0", 1);
    std::vector<std::string> const names = {"GIT_TERMINAL_PROMPT", "GH_PROMPT_DISABLED", "GIT_OPTIONAL_LOCKS", "NO_COLOR",
                                            "GIT_LITERAL_PATHSPECS"};
    std::vector<std::string> args = {"env"};
    args.insert(args.end(), names.begin(), names.end());

    auto request = child(args);
    request.env = {{"GIT_LITERAL_PATHSPECS", "1"}};
    auto ran = proc::run(request);
    ASSERT_TRUE(ran) << ran.error();
    // NO_COLOR was inherited, so it keeps its place with the new value; the others follow in order.
    EXPECT_EQ(*ran, "NO_COLOR=1\nGIT_TERMINAL_PROMPT=0\nGH_PROMPT_DISABLED=1\nGIT_OPTIONAL_LOCKS=0\nGIT_LITERAL_PATHSPECS=1\n");

    unsetenv("NO_COLOR");
    auto plain = proc::run(child(args));
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(*plain, "GIT_TERMINAL_PROMPT=0\nGH_PROMPT_DISABLED=1\nGIT_OPTIONAL_LOCKS=0\nNO_COLOR=1\n");
    auto bytes = proc::run_bytes(CHILD, root().string(), args);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(*bytes, "GIT_TERMINAL_PROMPT=0\nGIT_OPTIONAL_LOCKS=0\nNO_COLOR=1\n");
}

TEST_F(Run, LargeDataMovesBothWaysWithoutDeadlock) {
    constexpr std::size_t MIB = 1024 * 1024;
    std::string input;
    input.reserve(8 * MIB);
    for (std::size_t i = 0; i < 8 * MIB; ++i) input += static_cast<char>('a' + i % 26);
    struct Case {
        char const* name;
        std::vector<std::string> args;
        std::string expected;
    };
    Case const cases[] = {
        {"echoed back whole", {"echo"}, input},
        {"both outputs filled before the input is read", {"flood", "8", "echo"}, repeated(8 * MIB, 'o') + input},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = child(c.args);
        request.stdin_bytes = input;
        request.quiet = true;
        auto result = proc::run(request);
        ASSERT_TRUE(result) << result.error().substr(0, 200);
        EXPECT_EQ(result->size(), c.expected.size());
        EXPECT_TRUE(*result == c.expected);
    }
}

TEST_F(Run, AnOutputThatTellsItsSizeFirstIsReadWholeWhateverItsTrueSize) {
    constexpr std::size_t SIZE = 3 * 1024 * 1024 + 17;
    std::string body;
    body.reserve(SIZE);
    // Characters of two to four bytes, so that pieces of the pipe cut some of them.
    for (std::size_t i = 0; body.size() < SIZE; ++i) body += i % 3 == 0 ? "ñ" : i % 3 == 1 ? "☃" : "𝄞";
    // Past 16 MiB told, the buffer is faulted in ahead of the reads.
    std::string large;
    while (large.size() < 20 * 1024 * 1024) large += body;
    struct Case {
        char const* name;
        std::string input;
        std::optional<std::size_t> told; // what the size line answers
        std::string expected;
        std::optional<std::string> line = {}; // the line it is given
    };
    // A size told wrong (a blob replaced in between) still gives the output as it is.
    std::vector<Case> const cases = {
        {"the size told", "blob " + std::to_string(body.size()) + "\n" + body, body.size(), body, "blob " + std::to_string(body.size())},
        {"told less", "x\n" + body, body.size() / 3, body, "x"},
        {"told more", "x\n" + body, body.size() * 2, body, "x"},
        {"told a byte", "x\n" + body, 1, body, "x"},
        {"an empty line, nothing after it", "\n", 0, "", ""},
        {"a bad byte in the middle", "x\n" + body.substr(0, SIZE / 2) + "\xFF" + body.substr(SIZE / 2), SIZE,
         base::lossy_utf8(body.substr(0, SIZE / 2) + "\xFF" + body.substr(SIZE / 2)), "x"},
        {"a character cut short at the end", "x\nab\xE2\x98", 4, "ab\xEF\xBF\xBD", "x"},
        {"told a large size, less comes", "x\n" + body, 64 * 1024 * 1024, body, "x"},
        {"told a large size, more comes", "x\n" + large, 16 * 1024 * 1024, large, "x"},
        {"no line feed: answered as it is", body, 5, body},
        {"refused: nothing", "x\n" + body, std::nullopt, "", "x"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = child({"echo"});
        request.stdin_bytes = c.input;
        request.quiet = true;
        std::vector<std::string> told;
        request.size_line = [&](std::string_view line) {
            told.emplace_back(line);
            return c.told;
        };
        auto result = proc::run(request);
        ASSERT_TRUE(result) << result.error().substr(0, 200);
        EXPECT_EQ(result->size(), c.expected.size());
        EXPECT_TRUE(*result == c.expected);
        EXPECT_EQ(told, c.line ? std::vector<std::string>{*c.line} : std::vector<std::string>{});
    }
}

TEST_F(Run, ARefusedSizeLineStopsTheChild) {
    auto const written_file = root() / "written";
    auto request = child({"out", "tree 64\\n", "stream", "64", written_file.string()});
    request.quiet = true;
    request.size_line = [](std::string_view) { return std::optional<std::size_t>(); };
    auto result = proc::run(request);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, "");
    std::ifstream in(written_file);
    std::size_t written = 0;
    in >> written;
    EXPECT_LE(written, 4 * 1024 * 1024u) << "the child was stopped, not read to its 64 MiB";
    EXPECT_TRUE(log.take().empty());
}

TEST_F(Run, AFailedWriteEndsTheChildsGroupAndIsNotLogged) {
    auto pid_file = root() / "grandchild.pid";
    auto request = child({"grandchild", pid_file.string(), "close-input", "sleep", "100"});
    request.stdin_bytes = repeated(8 * 1024 * 1024, 'x');
    auto result = proc::run(request);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "no se pudo escribir en " + CHILD + ": Broken pipe");
    EXPECT_TRUE(log.take().empty());
    pid_t grandchild = read_pid(pid_file);
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(ends_soon(grandchild));
}

TEST_F(Run, AChildThatRefusesItsInputAndFailsAnswersInItsOwnWords) {
    auto request = child({"close-input", "err", "fatal: entrada rota\\n", "exit", "128"});
    request.stdin_bytes = repeated(8 * 1024 * 1024, 'x');
    auto result = proc::run(request);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "fatal: entrada rota");
    // Ending well without taking the whole input is still a failed write.
    auto ended_well = child({"close-input", "exit", "0"});
    ended_well.stdin_bytes = repeated(8 * 1024 * 1024, 'x');
    auto second = proc::run(ended_well);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "no se pudo escribir en " + CHILD + ": Broken pipe");
}

TEST_F(Run, DeadlineKillsTheWholeGroupAndIsLogged) {
    auto pid_file = root() / "grandchild.pid";
    auto request = child({"err", "esperando\\n", "grandchild", pid_file.string(), "sleep", "100"});
    request.timeout = 2s;
    request.quiet = true;
    auto result = proc::run(request);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), CHILD + " no terminó en 2 s y se canceló");
    auto entries = log.take();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_FALSE(entries[0].ok);
    EXPECT_EQ(entries[0].output, CHILD + " no terminó en 2 s y se canceló\nesperando");
    pid_t grandchild = read_pid(pid_file);
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(ends_soon(grandchild)) << "the grandchild " << grandchild << " outlived the deadline";
}

TEST_F(Run, ChildStartsWithDefaultSignalsWhileTheProgramIgnoresSigpipe) {
    proc::ignore_sigpipe();
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    auto result = proc::run(child({"signals"}));
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    signal(SIGPIPE, SIG_DFL);
    ASSERT_TRUE(result) << result.error();
    std::istringstream lines(*result);
    std::uint64_t ignored = ~0ull, masked = ~0ull;
    for (std::string line; std::getline(lines, line);) {
        auto value = std::stoull(line.substr(line.find(':') + 1), nullptr, 16);
        (line.starts_with("SigIgn") ? ignored : masked) = value;
    }
    auto bit = [](int signal) { return 1ull << (signal - 1); };
    EXPECT_EQ(ignored & bit(SIGPIPE), 0u);
    // glibc's posix_spawn leaves its two internal signals (32, 33) ignored; glibc programs reclaim them.
    EXPECT_EQ(ignored & ~(bit(32) | bit(33)), 0u);
    EXPECT_EQ(masked, 0u);
}

TEST_F(Run, ProgramsAreFoundOnlyInAbsolutePathEntries) {
    auto repository = root() / "repo";
    std::filesystem::create_directories(repository / "bin");
    for (auto const& tool : {repository / "pm-fake-tool", repository / "bin" / "pm-fake-tool"}) {
        std::ofstream(tool) << "#!/bin/sh\necho planted\n";
        std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    }
    std::string const saved = std::getenv("PATH");
    auto request = child({});
    request.program = "pm-fake-tool";
    request.folder = repository.string();
    // An empty entry, "." and a relative folder all name the child's working folder.
    for (std::string path : {":/usr/bin:/bin", "/usr/bin:/bin:", ".:/usr/bin", "bin:/usr/bin"}) {
        SCOPED_TRACE(path);
        setenv("PATH", path.c_str(), 1);
        EXPECT_FALSE(proc::find_program("pm-fake-tool"));
        auto result = proc::run(request);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "pm-fake-tool no está instalado o no está en el PATH");
    }
    setenv("PATH", ((repository / "bin").string() + ":/usr/bin").c_str(), 1);
    EXPECT_EQ(proc::find_program("pm-fake-tool"), (repository / "bin" / "pm-fake-tool").string());
    auto found = proc::run(request);
    setenv("PATH", saved.c_str(), 1);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, "planted\n");
}

TEST_F(Run, BytesComeBackAsTheyAreAndOnlyFailuresAreLogged) {
    struct Case {
        std::string name;
        std::string program;
        std::string folder;
        std::vector<std::string> args;
        bool ok;
        std::string answer;
        std::optional<std::string> logged;
    };
    std::string const folder = root().string();
    std::vector<Case> const cases = {
        {"raw bytes", CHILD, folder, {"out", "\\xff\\x00\\xfe"}, true, std::string("\xFF\0\xFE", 3), std::nullopt},
        {"trimmed standard error", CHILD, folder, {"out", "x", "err", " mal \\n", "exit", "3"}, false, "mal", "mal"},
        {"standard output is never the error", CHILD, folder, {"out", "x", "exit", "3"}, false,
         CHILD + " terminó con error (exit Some(3))", ""},
        {"missing program", "pm-no-such-program", folder, {}, false,
         "pm-no-such-program no está instalado o no está en el PATH", std::nullopt},
        {"missing folder", CHILD, "/nonexistent", {}, false, "la carpeta no existe: /nonexistent", std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = proc::run_bytes(c.program, c.folder, c.args);
        ASSERT_EQ(result.has_value(), c.ok) << (result ? *result : result.error());
        EXPECT_EQ(c.ok ? *result : result.error(), c.answer);
        auto entries = log.take();
        ASSERT_EQ(entries.size(), c.logged ? 1u : 0u);
        if (c.logged) {
            EXPECT_FALSE(entries[0].ok);
            EXPECT_EQ(entries[0].output, *c.logged);
        }
    }
}

TEST_F(Run, ReadingStopsPastTheOutputLimitAndEndsTheChild) {
    static constexpr std::size_t LIMIT = 1024 * 1024;
    // What the runner may take past the limit (one read) plus what the pipe and the child's last piece hold.
    static constexpr std::size_t SLACK = 3 * 64 * 1024;
    auto const written_file = root() / "written";
    std::vector<std::string> const stream = {"stream", "64", written_file.string()};
    auto written = [&] {
        std::ifstream in(written_file);
        std::size_t count = 0;
        in >> count;
        return count;
    };

    struct Case {
        std::string name;
        std::function<Result<std::string>()> run;
        bool ok;
        std::optional<std::string> error;
    };
    auto text_run = [&](std::vector<std::string> args, std::optional<std::string> too_large, std::size_t limit) {
        auto request = child(std::move(args));
        request.quiet = true;
        request.output_limit = proc::OutputLimit{limit, std::move(too_large)};
        return proc::run(request);
    };
    std::vector<Case> const cases = {
        {"bytes, refused", [&] { return proc::run_bytes(CHILD, root().string(), stream, proc::OutputLimit{LIMIT, "demasiado"}); },
         false, "demasiado"},
        {"text, refused", [&] { return text_run(stream, "demasiado", LIMIT); }, false, "demasiado"},
        {"text, the start kept", [&] { return text_run(stream, std::nullopt, LIMIT); }, true, std::nullopt},
        {"bytes, the start kept", [&] { return proc::run_bytes(CHILD, root().string(), stream, proc::OutputLimit{LIMIT, {}}); },
         true, std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(written_file);
        auto result = c.run();
        ASSERT_EQ(result.has_value(), c.ok) << (result ? result->substr(0, 100) : result.error());
        if (c.error) {
            EXPECT_EQ(result.error(), *c.error);
        }
        if (c.ok) {
            EXPECT_GT(result->size(), LIMIT);
            EXPECT_LE(result->size(), LIMIT + 64 * 1024);
            EXPECT_EQ(result->find_first_not_of('o'), std::string::npos);
        }
        EXPECT_LE(written(), LIMIT + SLACK) << "the child was stopped, not read to its 64 MiB";
        EXPECT_TRUE(log.take().empty()) << "stopped runs are not logged here";
    }

    // Up to the limit the whole output is the answer; one byte more is too large.
    for (auto const* said : {"hol", "hola", "holas"}) {
        SCOPED_TRACE(said);
        auto result = text_run({"out", said}, "demasiado", 4);
        std::string const expected = std::string_view(said).size() <= 4 ? said : "demasiado";
        EXPECT_EQ(result ? *result : result.error(), expected);
    }
}

} // namespace
