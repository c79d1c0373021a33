#pragma once

// The API key kept sealed in voice.json: "pmk1:" and the base64 of nonce (12) | AES-256-GCM ciphertext |
// tag (16). The 32-byte sealing key belongs to the user: it lives in the desktop keyring (Secret Service)
// and, when none answers on the session bus, in a key file of mode 0600 in the application folder.

#include "voice/voice.h"

#include <optional>
#include <string>
#include <string_view>

namespace voice {

inline constexpr std::string_view SEAL_MARK = "pmk1:";

bool is_sealed(std::string_view value);

// Seals with the user's key, making and storing one the first time; fails when none can be kept.
Result<std::string> seal_key(AppFile const& app_file, std::string_view plain);
// The plain key; none when no key of this user opens it (keyring reset, another user's or machine's file).
std::optional<std::string> open_key(AppFile const& app_file, std::string_view sealed);

// The same with a given sealing key (tests and the two above).
std::string seal_with(std::string_view key, std::string_view plain);
std::optional<std::string> open_with(std::string_view key, std::string_view sealed);

// The Secret Service side (keyring.cpp). Unavailable: no session bus, or nothing answers for the service.
namespace keyring {
enum class State { found, absent, unavailable };
struct Lookup {
    State state = State::unavailable;
    std::string secret;
};
Lookup lookup();
Status store(std::string_view secret);
} // namespace keyring

} // namespace voice
