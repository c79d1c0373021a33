#include "voice/voice.h"

#include "base/id.h"
#include "base/text.h"
#include "fetch/fetch.h"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>

namespace voice {
namespace {

constexpr std::string_view NOT_CONFIGURED = "Falta configurar la transcripción en PellMorane (comando «Conectar el celular» → Audios)";
constexpr std::string_view EMPTY_AUDIO = "El audio llegó vacío";
constexpr std::string_view AUDIO_TOO_LARGE = "El audio pesa más de 25 MB: grabá mensajes más cortos";
constexpr std::string_view CRLF = "\r\n";

bool is_token_character(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

void append_le(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The detail of a refusal: the service's own message when its JSON has one, else the body's start.
std::string refusal_detail(std::string const& body) {
    auto value = nlohmann::json::parse(body, nullptr, false);
    if (!value.is_discarded() && value.is_object()) {
        if (auto error = value.find("error"); error != value.end()) {
            if (error->is_object()) {
                if (auto message = error->find("message"); message != error->end() && message->is_string())
                    return message->get<std::string>();
            }
            if (error->is_string()) return error->get<std::string>();
        }
        if (auto detail = value.find("detail"); detail != value.end() && detail->is_string()) return detail->get<std::string>();
    }
    auto text = base::lossy_utf8(body);
    return std::string(base::cut_code_points(text, 240));
}

std::string refusal_text(int status, std::string const& body) {
    if (status == 413) return "El audio es demasiado largo para el servicio";
    auto detail = refusal_detail(body);
    if (status == 401 || status == 403) return fmt::format("El servicio rechazó la clave ({}): {}", status, detail);
    if (status == 404)
        return fmt::format("No existe /audio/transcriptions en ese servicio: revisá la URL base y el modelo. {}", detail);
    if (status == 429) return fmt::format("El servicio está limitando pedidos o no hay saldo: {}", detail);
    return fmt::format("El servicio de transcripción respondió {}: {}", status, detail);
}

std::string answer_text(std::string const& body) {
    auto value = nlohmann::json::parse(body, nullptr, false);
    if (value.is_discarded()) return std::string(base::trim(body));
    if (value.is_object()) {
        if (auto text = value.find("text"); text != value.end() && text->is_string())
            return std::string(base::trim(text->get<std::string>()));
    }
    return std::string();
}

} // namespace

std::string test_clip() {
    std::string clip;
    clip.reserve(16'044);
    clip += "RIFF";
    append_le(clip, 16'036, 4);
    clip += "WAVEfmt ";
    append_le(clip, 16, 4);
    append_le(clip, 1, 2);
    append_le(clip, 1, 2);
    append_le(clip, 16'000, 4);
    append_le(clip, 32'000, 4);
    append_le(clip, 2, 2);
    append_le(clip, 16, 2);
    clip += "data";
    append_le(clip, 16'000, 4);
    clip.append(16'000, '\0');
    return clip;
}

std::string effective_content_type(std::string_view content_type) {
    auto type = base::trim(content_type.substr(0, content_type.find(';')));
    constexpr std::string_view AUDIO = "audio/";
    if (type.size() < AUDIO.size() || !type.starts_with(AUDIO)) return "audio/webm";
    // It goes into a header line of the request: quotes, controls or line breaks would change the part.
    for (char c : type.substr(AUDIO.size()))
        if (!is_token_character(c)) return "audio/webm";
    return std::string(type);
}

std::string_view extension_for(std::string_view type) {
    struct Row {
        std::string_view type;
        std::string_view extension;
    };
    static constexpr std::array<Row, 12> TABLE{{{"audio/ogg", "ogg"}, {"audio/opus", "ogg"}, {"audio/mp4", "m4a"},
                                                {"audio/m4a", "m4a"}, {"audio/aac", "m4a"}, {"audio/x-m4a", "m4a"},
                                                {"audio/mp3", "mp3"}, {"audio/mpeg", "mp3"}, {"audio/wav", "wav"},
                                                {"audio/wave", "wav"}, {"audio/x-wav", "wav"}, {"audio/flac", "flac"}}};
    for (auto const& row : TABLE)
        if (row.type == type) return row.extension;
    if (type == "audio/x-flac") return "flac";
    return "webm";
}

std::string multipart_body(VoiceConfig const& config, std::string_view audio, std::string_view type,
                           std::string_view boundary) {
    std::string body;
    body.reserve(audio.size() + 1024);
    auto field = [&](std::string_view name, std::string_view value) {
        body.append("--").append(boundary).append(CRLF);
        body.append("Content-Disposition: form-data; name=\"").append(name).append("\"").append(CRLF);
        body.append(CRLF);
        body.append(value).append(CRLF);
    };
    field("model", base::trim(config.model));
    field("response_format", "json");
    if (auto language = base::trim(config.language); !language.empty()) field("language", language);
    body.append("--").append(boundary).append(CRLF);
    body.append("Content-Disposition: form-data; name=\"file\"; filename=\"audio.").append(extension_for(type)).append("\"").append(CRLF);
    body.append("Content-Type: ").append(type).append(CRLF);
    body.append(CRLF);
    body.append(audio);
    body.append(CRLF).append("--").append(boundary).append("--").append(CRLF);
    return body;
}

Result<std::string> transcribe_with(VoiceConfig const& config, std::string_view audio, std::string_view content_type,
                                    std::chrono::milliseconds timeout) {
    auto base_url = base::trim(config.baseUrl);
    if (base_url.empty() || base::trim(config.model).empty()) return fail(std::string(NOT_CONFIGURED));
    if (audio.empty()) return fail(std::string(EMPTY_AUDIO));
    if (audio.size() > MAX_AUDIO_BYTES) return fail(std::string(AUDIO_TOO_LARGE));
    auto type = effective_content_type(content_type);
    auto boundary = "pellmorane" + base::new_id();

    while (base_url.ends_with('/')) base_url.remove_suffix(1);
    fetch::Request request;
    request.method = "POST";
    request.url = std::string(base_url) + "/audio/transcriptions";
    request.headers = {{"Content-Type", "multipart/form-data; boundary=" + boundary}, {"Accept", "application/json"}};
    if (auto key = base::trim(config.apiKey); !key.empty()) request.headers.push_back({"Authorization", fmt::format("Bearer {}", key)});
    request.body = multipart_body(config, audio, type, boundary);
    request.timeout = timeout;

    auto reply = fetch::perform(request);
    if (!reply) {
        if (reply.error().kind == fetch::Failure::Kind::transport)
            return fail(fmt::format("No se pudo conectar con {}: {}", config.baseUrl, reply.error().message));
        return fail(reply.error().message);
    }
    if (reply->status >= 400) return fail(refusal_text(reply->status, reply->body));
    return answer_text(reply->body);
}

Result<std::string> transcribe(AppFile const& app_file, std::string_view audio, std::string_view content_type) {
    return transcribe_with(load_config(app_file), audio, content_type);
}

std::optional<std::string> test(AppFile const& app_file, std::chrono::milliseconds timeout) {
    auto done = transcribe_with(load_config(app_file), test_clip(), "audio/wav", timeout);
    if (!done) return std::move(done.error());
    return std::nullopt;
}

} // namespace voice
