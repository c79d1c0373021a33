#pragma once

// Inside of the single-instance plugin, for its tests.

#include "framework/plugins/plugins.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace framework::single_instance {

struct Limits {
    std::size_t max_message = 64 * 1024;                 // one launch's JSON line
    std::chrono::milliseconds read_timeout{2000};        // a client that sends no full line is dropped then
    std::chrono::milliseconds answer_timeout{5000};      // the second launch's wait for "ok"
    std::size_t max_clients = 16;                        // connections being read at once
};

// "$XDG_RUNTIME_DIR/<identifier>.sock", or "/tmp/<identifier>-<uid>.sock" without a usable runtime folder.
std::string socket_path(std::string_view identifier);

void register_single_instance(Builder& builder, plugins::SecondInstance on_second, Limits limits);

} // namespace framework::single_instance
