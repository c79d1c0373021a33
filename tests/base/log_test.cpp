#include "base/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace {

// The facade reads PELLMORANE_LOG once, at its first use: set before any test runs.
[[maybe_unused]] int const LOGGING_ON = ::setenv("PELLMORANE_LOG", "info", 1);

// An area can only log through one of the named targets, never through a name of its own.
static_assert(!std::is_constructible_v<logging::Target, std::string_view>);
static_assert(!std::is_convertible_v<char const*, logging::Target>);

TEST(Log, EachLineNamesItsTargetAsTheSystemSpellsIt) {
    struct Case {
        logging::Target target;
        std::string_view name;
    };
    std::vector<Case> const cases = {
        {logging::Target::CORE, "tamblor"},
        {logging::Target::LIVE, "tamblor::live"},
        {logging::Target::PUSH, "tamblor::push"},
        {logging::Target::DESKTOP, "tamblor::desktop"},
        {logging::Target::BROWSER, "tamblor::desktop::browser"},
        {logging::Target::UIA, "tamblor::desktop::uia"},
        {logging::Target::STREAM, "tamblor::desktop::stream"},
        {logging::Target::ROUTINES, "tamblor::routines"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.target.name(), c.name);
        testing::internal::CaptureStderr();
        logging::warn(c.target, "[tag] {} {}", "una", 1);
        logging::info(c.target, "[tag] dos");
        logging::debug(c.target, "[tag] tres");
        std::string const log = testing::internal::GetCapturedStderr();
        std::string const prefix = "[" + std::string(c.name) + "] ";
        EXPECT_NE(log.find(prefix + "[warning] [tag] una 1\n"), std::string::npos) << log;
        EXPECT_NE(log.find(prefix + "[info] [tag] dos\n"), std::string::npos) << log;
        EXPECT_EQ(log.find("tres"), std::string::npos) << "below the level asked for: " << log;
    }
}

} // namespace
