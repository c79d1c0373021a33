#pragma once

// How the voice records read and write as JSON.

#include "json/json.h"
#include "voice/voice.h"

template <>
struct json::Describe<voice::VoiceConfig> {
    static constexpr std::string_view name = "VoiceConfig";
    static constexpr auto fields = std::make_tuple(
        json::field("baseUrl", &voice::VoiceConfig::baseUrl, json::defaulted),
        json::field("apiKey", &voice::VoiceConfig::apiKey, json::defaulted),
        json::field("model", &voice::VoiceConfig::model, json::defaulted),
        json::field("language", &voice::VoiceConfig::language, json::defaulted));
};

template <>
struct json::Describe<voice::VoiceStatus> {
    static constexpr std::string_view name = "VoiceStatus";
    static constexpr auto fields = std::make_tuple(
        json::field("baseUrl", &voice::VoiceStatus::baseUrl), json::field("model", &voice::VoiceStatus::model),
        json::field("language", &voice::VoiceStatus::language), json::field("keyHint", &voice::VoiceStatus::keyHint),
        json::field("ready", &voice::VoiceStatus::ready));
};
