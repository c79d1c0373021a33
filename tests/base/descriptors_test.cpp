#include "base/descriptors.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <string_view>

namespace {

TEST(Descriptors, RaisingGoesToTheHardLimitOrTheCeilingAndNeverDown) {
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < 512) GTEST_SKIP() << "hard limit " << saved.rlim_max;
    long const hard = saved.rlim_max == RLIM_INFINITY ? 1L << 20 : static_cast<long>(saved.rlim_max);
    struct Case {
        std::string_view name;
        long soft_before, ceiling, soft_after;
    };
    Case const cases[] = {
        {"up to the hard limit", 256, hard, hard},
        {"up to the ceiling below it", 256, 400, 400},
        {"a soft limit above the ceiling stays", 450, 400, 450},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        rlimit lowered = saved;
        lowered.rlim_cur = static_cast<rlim_t>(c.soft_before);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
        EXPECT_EQ(base::raise_descriptor_limit(c.ceiling), c.soft_after);
        EXPECT_EQ(base::descriptor_limit(), c.soft_after);
    }
    ::setrlimit(RLIMIT_NOFILE, &saved);
}

} // namespace
