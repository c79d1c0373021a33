// What a run reads of opencode's replies: the offered models and the agent's last answer.
#include "routines/routines.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <ctime>

namespace routines {
namespace {

using nlohmann::json;

json const* member(json const& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto found = value.find(key);
    return found == value.end() ? nullptr : &*found;
}

std::string const* string_member(json const& value, std::string_view key) {
    auto const* found = member(value, key);
    return found && found->is_string() ? &found->get_ref<std::string const&>() : nullptr;
}

} // namespace

bool provider_connected(json const& provider) {
    static constexpr std::array<std::string_view, 3> ACCOUNTS = {"openai", "opencode", "opencode-go"};
    auto const* id = string_member(provider, "id");
    if (!id || std::find(ACCOUNTS.begin(), ACCOUNTS.end(), *id) == ACCOUNTS.end()) return false;
    auto const* options = member(provider, "options");
    auto const* key = options ? string_member(*options, "apiKey") : nullptr;
    if (key && *key == "public") return false;
    if (auto const* source = string_member(provider, "source"); source && (*source == "api" || *source == "env"))
        return true;
    return key && !key->empty();
}

std::vector<ModelChoice> available_models(json const& reply) {
    std::vector<ModelChoice> models;
    auto const* providers = member(reply, "providers");
    if (!providers || !providers->is_array()) return models;
    for (auto const& provider : *providers) {
        if (!provider_connected(provider)) continue;
        auto const& provider_id = *string_member(provider, "id");
        auto const* offered = member(provider, "models");
        if (!offered || !offered->is_object()) continue;
        // nlohmann::json keeps object members in ascending byte order of their keys.
        for (auto const& [key, model] : offered->items()) {
            if (auto const* model_id = string_member(model, "id")) models.push_back({provider_id, *model_id});
        }
    }
    return models;
}

Result<ModelChoice> choose_model(std::vector<ModelChoice> const& models, std::optional<ModelRef> const& wanted) {
    if (models.empty()) return fail(std::string(NO_MODELS));
    if (!wanted) return models.front();
    auto found = std::find_if(models.begin(), models.end(), [&](ModelChoice const& model) {
        return model.provider_id == wanted->provider_id && model.model_id == wanted->model_id;
    });
    if (found == models.end()) return fail(std::string(MODEL_GONE));
    return *found;
}

json const* last_assistant(json const& messages) {
    if (!messages.is_array()) return nullptr;
    for (auto message = messages.rbegin(); message != messages.rend(); ++message) {
        auto const* info = member(*message, "info");
        auto const* role = info ? string_member(*info, "role") : nullptr;
        if (role && *role == "assistant") return &*message;
    }
    return nullptr;
}

std::string summary_text(json const& message) {
    std::string text;
    auto const* parts = member(message, "parts");
    if (!parts || !parts->is_array()) return text;
    bool first = true;
    for (auto const& part : *parts) {
        auto const* type = string_member(part, "type");
        auto const* piece = string_member(part, "text");
        auto const* synthetic = member(part, "synthetic");
        if (!type || *type != "text" || !piece || (synthetic && synthetic->is_boolean() && synthetic->get<bool>())) continue;
        if (!first) text += '\n';
        text += *piece;
        first = false;
    }
    return text;
}

std::optional<std::string> message_error(json const& message) {
    auto const* info = member(message, "info");
    auto const* error = info ? member(*info, "error") : nullptr;
    if (!error) return std::nullopt;
    auto const* data = member(*error, "data");
    if (auto const* text = data ? string_member(*data, "message") : nullptr) return *text;
    if (auto const* name = string_member(*error, "name")) return *name;
    return std::nullopt;
}

std::string session_title(std::string const& name, std::int64_t utc_ms) {
    std::time_t seconds = static_cast<std::time_t>(utc_ms >= 0 ? utc_ms / 1000 : (utc_ms - 999) / 1000);
    std::tm local{};
    char when[32] = "";
    if (localtime_r(&seconds, &local)) std::strftime(when, sizeof when, "%d/%m %H:%M", &local);
    return "Rutina · " + name + " · " + when;
}

} // namespace routines
