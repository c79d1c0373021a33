// A stopped application (SIGSTOP) holds the accessibility worker only until the caller's wait runs out.

#include "desktop/uia/detail/job.h"
#include "desktop/uia/texts.h"
#include "fixtures/zoo_driver.h"

#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <thread>

namespace {

using desktop_test::Zoo;
using namespace desktop::uia;

Result<std::string> settled_snapshot(Reader& reader, unsigned long window) {
    Result<std::string> got = fail("not tried");
    for (int i = 0; i < 50; ++i) {
        got = reader.snapshot(window, std::nullopt, 350);
        if (got && got->find("Guardar") != std::string::npos) return got;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return got;
}

TEST(HungApp, TheCallerGetsATextAndTheNextApplicationIsServedAtOnce) {
    auto stopped = Zoo::start();
    ASSERT_TRUE(stopped) << stopped.error();
    auto other = Zoo::start();
    ASSERT_TRUE(other) << other.error();
    unsigned long hung_window = (*stopped)->open("zoo", "Zoo detenido");
    unsigned long other_window = (*other)->open("zoo", "Zoo vivo");
    ASSERT_NE(hung_window, 0u);
    ASSERT_NE(other_window, 0u);

    Options options;
    options.timings.reply_wait = std::chrono::seconds(4);
    options.timings.bus_timeout = std::chrono::seconds(3);
    Reader reader(options);
    ASSERT_TRUE(settled_snapshot(reader, hung_window));
    ASSERT_TRUE(settled_snapshot(reader, other_window));

    ::kill((*stopped)->pid(), SIGSTOP);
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
    EXPECT_FALSE(hung.error().empty());
    (void)queued.get();
    bool ran_in_time = ran_late;

    auto next = reader.snapshot(other_window, std::nullopt, 350);
    ASSERT_TRUE(next) << next.error();
    EXPECT_NE(next->find("- button \"Guardar\" [e"), std::string::npos);

    ::kill((*stopped)->pid(), SIGCONT);
    std::this_thread::sleep_for(std::chrono::seconds(4));
    if (!ran_in_time) EXPECT_FALSE(ran_late) << "a job whose caller had given up ran once the application went on";
    (*stopped)->send("entry");
    EXPECT_TRUE((*stopped)->wait_for([](auto const& line) { return line.contains("entry"); })) << "the fixture still runs";
    auto again = settled_snapshot(reader, hung_window);
    EXPECT_TRUE(again) << again.error();
}

} // namespace
