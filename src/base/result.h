#pragma once

#include <expected>
#include <string>

// Every fallible operation answers a value or a user-facing error text.
template <class T>
using Result = std::expected<T, std::string>;

using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string message) { return std::unexpected(std::move(message)); }
