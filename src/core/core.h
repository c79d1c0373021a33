#pragma once

namespace core {

// The program's entry after process start: assembles the application, runs its loop, and answers the exit code.
int run(int argc, char** argv);

} // namespace core
