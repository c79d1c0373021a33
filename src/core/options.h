#pragma once

#include "base/result.h"

#include <string>
#include <vector>

namespace core {

struct Options {
    bool hidden = false;    // "--hidden": start in the tray
    bool headless = false;  // "--headless": no window; the dev bridge instead
    int dev_port = 0;       // "--dev-port N"
    std::string page;       // "--page /x.html": another embedded page in the window (tests)
    std::vector<std::string> args;
};

// Unknown arguments are kept (a second launch hands them over) and otherwise ignored.
Result<Options> parse_options(int argc, char** argv);

} // namespace core
