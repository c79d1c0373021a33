#include "proc/proc.h"

#include "test_home.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::chrono_literals;
using proc_test::TempHome;

class Capture : public TempHome {};

proc::SpawnOptions shell(std::string script) { return {.program = "sh", .args = {"-c", std::move(script)}}; }

constexpr std::size_t LARGE = 8 * 1024 * 1024;

std::string pattern(std::size_t size) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>('a' + (i * 7) % 26);
    return data;
}

TEST_F(Capture, MovesLargeDataBothWaysWithoutDeadlock) {
    std::string const input = pattern(LARGE);
    std::string const zeros(LARGE, '\0');
    struct Case {
        char const* name;
        proc::SpawnOptions options;
        std::optional<std::string> input;
        std::string out;
        std::string err;
        int code;
    };
    Case const cases[] = {
        {"through cat", {.program = "cat"}, input, input, "", 0},
        {"stdout filled before reading", shell("head -c 8388608 /dev/zero; cat"), input, zeros + input, "", 0},
        {"stderr filled before reading", shell("head -c 8388608 /dev/zero >&2; cat"), input, input, zeros, 0},
        {"child stops reading early", shell("head -c 10; exit 3"), input, input.substr(0, 10), "", 3},
        {"input never read", shell("exec 0<&-; echo done"), input, "done\n", "", 0},
        {"empty input", {.program = "cat"}, std::string(), "", "", 0},
        {"no input", shell("cat; echo end >&2"), std::nullopt, "", "end\n", 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = proc::capture(c.options, c.input, 120s);
        ASSERT_TRUE(result) << result.error();
        EXPECT_FALSE(result->timed_out);
        EXPECT_EQ(result->exit.code, c.code);
        EXPECT_EQ(result->out.size(), c.out.size());
        EXPECT_TRUE(result->out == c.out);
        EXPECT_EQ(result->err.size(), c.err.size());
        EXPECT_TRUE(result->err == c.err);
    }
}

TEST_F(Capture, WaitsForAChildThatClosedItsOutputs) {
    auto result = proc::capture(shell("exec >&- 2>&-; sleep 0.2; exit 4"), std::nullopt, 60s);
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(result->timed_out);
    EXPECT_EQ(result->exit.code, 4);
}

TEST_F(Capture, DeadlineKillsTheChild) {
    auto result = proc::capture(shell("echo started; sleep 100"), std::nullopt, 200ms);
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->timed_out);
    EXPECT_EQ(result->exit.signal, SIGKILL);
    EXPECT_EQ(result->out, "started\n"); // what came before the deadline is kept
}

} // namespace
