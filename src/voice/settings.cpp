#include "voice/voice.h"

#include "base/log.h"
#include "base/text.h"
#include "fs/atomic.h"
#include "json/json.h"
#include "voice/describe.h"
#include "voice/seal.h"

#include <filesystem>

namespace voice {
namespace {

std::string trimmed(std::string_view text) { return std::string(base::trim(text)); }

// The file as read: the settings with the key still as written, and whether a file was there but refused.
struct Stored {
    VoiceConfig config;
    bool refused = false;
    std::optional<std::string> path;
};

Stored read_stored(AppFile const& app_file) {
    Stored stored;
    stored.path = app_file(SETTINGS_FILE);
    if (!stored.path) return stored;
    auto text = fs::read_settings(*stored.path);
    if (!text) return stored;
    if (auto config = parse_settings(*text)) stored.config = std::move(*config);
    else stored.refused = true;
    return stored;
}

// The key as it is used: a sealed one opened, or none when nothing opens it.
std::string plain_key(AppFile const& app_file, std::string const& field) {
    if (!is_sealed(field)) return field;
    return open_key(app_file, field).value_or(std::string());
}

void write_stored(std::string const& path, VoiceConfig const& stored, bool keep_old_aside) {
    if (keep_old_aside) {
        std::error_code ec;
        if (std::filesystem::exists(path, ec)) {
            if (auto kept = fs::keep_aside(path); !kept) {
                // Writing now would lose the file that could not be read.
                logging::warn(logging::Target::VOICE, "[voice] {}", kept.error());
                return;
            }
        }
    }
    if (auto written = fs::replace_file(path, settings_text(stored), fs::SETTINGS_MODE); !written)
        logging::warn(logging::Target::VOICE, "[voice] {}", written.error());
}

// The field's text for a plain key: sealed, or empty; none when it can't be sealed (never written clear).
std::optional<std::string> sealed_field(AppFile const& app_file, std::string const& key) {
    if (key.empty()) return std::string();
    auto sealed = seal_key(app_file, key);
    if (!sealed) {
        logging::warn(logging::Target::VOICE, "[voice] the key could not be sealed: {}", sealed.error());
        return std::nullopt;
    }
    return std::move(*sealed);
}

} // namespace

std::optional<VoiceConfig> parse_settings(std::string_view text) {
    // An object only: the record reader would also take an array, field by field.
    auto value = json::parse(text);
    if (!value || !value->is_object()) return std::nullopt;
    auto config = json::read_text<VoiceConfig>(text);
    if (!config) return std::nullopt;
    return std::move(*config);
}

std::string settings_text(VoiceConfig const& stored) { return json::dump(json::write(stored), 2); }

std::optional<std::string> key_hint(std::string_view key) {
    auto text = base::trim(key);
    if (text.empty()) return std::nullopt;
    // Back over four characters: a character starts at every byte that is not a continuation byte.
    std::size_t start = text.size();
    for (int characters = 0; characters < 4 && start > 0;) {
        --start;
        if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) ++characters;
    }
    return "…" + std::string(text.substr(start));
}

VoiceStatus status(VoiceConfig const& config) {
    return {config.baseUrl, config.model, config.language, key_hint(config.apiKey),
            !base::trim(config.baseUrl).empty() && !base::trim(config.model).empty()};
}

VoiceConfig load_config(AppFile const& app_file) {
    auto config = read_stored(app_file).config;
    config.apiKey = plain_key(app_file, config.apiKey);
    return config;
}

void save_config(AppFile const& app_file, VoiceConfig const& config) {
    auto path = app_file(SETTINGS_FILE);
    if (!path) return;
    auto stored = config;
    auto field = sealed_field(app_file, config.apiKey);
    if (!field) return;
    stored.apiKey = std::move(*field);
    write_stored(*path, stored, false);
}

bool is_configured(AppFile const& app_file) { return status(load_config(app_file)).ready; }

VoiceStatus get(AppFile const& app_file) { return status(load_config(app_file)); }

VoiceStatus set(AppFile const& app_file, VoiceUpdate const& update) {
    auto stored = read_stored(app_file);
    auto field = stored.config.apiKey;
    VoiceConfig config{trimmed(update.baseUrl), plain_key(app_file, field), trimmed(update.model), trimmed(update.language)};
    // A sealed key nothing opens now is kept as written, so bringing the keyring back brings the key back.
    bool keep_sealed = !update.apiKey && is_sealed(field) && config.apiKey.empty();
    if (update.apiKey) config.apiKey = trimmed(*update.apiKey);
    if (stored.path) {
        auto written = config;
        std::optional<std::string> sealed = keep_sealed ? std::optional(field) : sealed_field(app_file, config.apiKey);
        if (sealed) {
            written.apiKey = std::move(*sealed);
            write_stored(*stored.path, written, stored.refused);
        }
    }
    return status(config);
}

} // namespace voice
