#pragma once

// Speech to text with the user's own service: the settings in voice.json (the key sealed, never shown
// to the interface) and the OpenAI-style transcription request that turns the phone's audio into text.
// The settings are read from the file every time and never cached. Blocking; any thread.

#include "base/result.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace voice {

// The path of a file in the application folder, creating the folder; none when it can't be had.
using AppFile = std::function<std::optional<std::string>(std::string_view name)>;

inline constexpr std::string_view SETTINGS_FILE = "voice.json";
// Where the sealing key lives when no Secret Service answers.
inline constexpr std::string_view KEY_FILE = "voice.key";

inline constexpr std::size_t MAX_AUDIO_BYTES = 26'214'400;
inline constexpr std::chrono::milliseconds TRANSCRIBE_TIMEOUT = std::chrono::seconds(180);

// The stored settings, each empty when not set; `apiKey` is the plain key in memory.
struct VoiceConfig {
    std::string baseUrl;
    std::string apiKey;
    std::string model;
    std::string language;
};

// What the interface sees: never the key.
struct VoiceStatus {
    std::string baseUrl;
    std::string model;
    std::string language;
    std::optional<std::string> keyHint;
    bool ready = false;
};

struct VoiceUpdate {
    std::string baseUrl;
    std::string model;
    std::string language;
    std::optional<std::string> apiKey; // none: keep the stored key
};

// --- settings (settings.cpp) ---

// The settings file read as it is written; none when it is not a valid settings object. `apiKey` is
// the field's text, sealed or not.
std::optional<VoiceConfig> parse_settings(std::string_view text);
// The file's text: the four keys in order, two-space indent, no final line break.
std::string settings_text(VoiceConfig const& stored);

// "…" and the last four characters of the trimmed key; none for an empty one.
std::optional<std::string> key_hint(std::string_view key);
VoiceStatus status(VoiceConfig const& config);

// Never fails: a missing, unreadable or invalid file is all-empty settings, and a sealed key that no
// key of this user opens is no key.
VoiceConfig load_config(AppFile const& app_file);
// Writes voice.json whole and atomically with the key sealed; a failure is logged and dropped.
void save_config(AppFile const& app_file, VoiceConfig const& config);
bool is_configured(AppFile const& app_file);

VoiceStatus get(AppFile const& app_file);
// Trims the fields, keeps or replaces the key, saves, and answers the status of what was asked for
// (even when the write failed). A refused voice.json is kept aside first; a sealed key that can't be
// opened is written back as it was when no new key is given.
VoiceStatus set(AppFile const& app_file, VoiceUpdate const& update);

// --- the request (transcribe.cpp) ---

// Half a second of silence: a 16,044-byte WAV file.
std::string test_clip();
// The type before ";", trimmed, when it is "audio/" and RFC 7230 token characters; else "audio/webm".
std::string effective_content_type(std::string_view content_type);
// The file name's extension for an effective type.
std::string_view extension_for(std::string_view effective_type);
// The multipart body: the form fields, then the file part, built in one buffer of audio + 1,024 bytes.
std::string multipart_body(VoiceConfig const& config, std::string_view audio, std::string_view effective_type,
                           std::string_view boundary);

// Sends the audio to "<base>/audio/transcriptions" and answers the trimmed text, or the Spanish error.
Result<std::string> transcribe_with(VoiceConfig const& config, std::string_view audio, std::string_view content_type,
                                    std::chrono::milliseconds timeout = TRANSCRIBE_TIMEOUT);
Result<std::string> transcribe(AppFile const& app_file, std::string_view audio, std::string_view content_type);
// The test clip through the stored settings: none when the service answered (its text is dropped),
// else the error text, which is the command's answer rather than a failure of the call.
std::optional<std::string> test(AppFile const& app_file, std::chrono::milliseconds timeout = TRANSCRIBE_TIMEOUT);

} // namespace voice
