// The sealing key in the desktop keyring, through libsecret (GLib stays in this file).

#include "voice/seal.h"

#include "base/log.h"

#include <libsecret/secret.h>

#include <cstdlib>
#include <filesystem>

namespace voice::keyring {
namespace {

SecretSchema const* schema() {
    static SecretSchema const SCHEMA = [] {
        SecretSchema schema{};
        schema.name = "com.pellmorane.desktop.SealKey";
        // Found by its attribute alone, so an item put back with secret-tool counts too.
        schema.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        schema.attributes[0] = {"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return schema;
    }();
    return &SCHEMA;
}

constexpr char const* PURPOSE = "voice";

// Without a session bus GLib would start one through X11 autolaunch; a user without one has no keyring.
bool has_session_bus() {
    if (char const* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
    char const* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    return runtime && *runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

} // namespace

Lookup lookup() {
    if (!has_session_bus()) return {};
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "purpose", PURPOSE, nullptr);
    if (error) {
        logging::warn(logging::Target::VOICE, "[voice] keyring lookup failed: {}", error->message);
        g_error_free(error);
        return {};
    }
    if (!secret) return {State::absent, {}};
    Lookup found{State::found, secret};
    secret_password_free(secret);
    return found;
}

Status store(std::string_view secret) {
    if (!has_session_bus()) return fail("no session bus");
    std::string text(secret);
    GError* error = nullptr;
    gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "PellMorane voice key", text.c_str(),
                                                 nullptr, &error, "purpose", PURPOSE, nullptr);
    if (error) {
        std::string message = error->message;
        g_error_free(error);
        return fail(message);
    }
    if (!stored) return fail("the keyring did not store the key");
    return {};
}

} // namespace voice::keyring
