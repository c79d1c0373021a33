#include "voice/seal.h"

#include "base/base64.h"
#include "base/log.h"
#include "fs/atomic.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <mutex>
#include <vector>

namespace voice {
namespace {

constexpr std::size_t KEY_BYTES = 32;
constexpr std::size_t NONCE_BYTES = 12;
constexpr std::size_t TAG_BYTES = 16;

using Context = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

unsigned char const* bytes_of(std::string_view text) { return reinterpret_cast<unsigned char const*>(text.data()); }

std::optional<std::string> decoded_key(std::string_view text) {
    auto key = base::unbase64(text);
    if (!key || key->size() != KEY_BYTES) return std::nullopt;
    return key;
}

std::string fresh_key() {
    std::string key(KEY_BYTES, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), static_cast<int>(key.size())) != 1) std::abort();
    return key;
}

// One maker of keys at a time, so two saves never store two different keys.
std::mutex g_key_mutex;

std::optional<std::string> file_key(AppFile const& app_file) {
    auto path = app_file(KEY_FILE);
    if (!path) return std::nullopt;
    auto text = fs::read_settings(*path);
    if (!text) return std::nullopt;
    return decoded_key(*text);
}

// The keys that may open a sealed value: the keyring's, then the key file's.
std::vector<std::string> known_keys(AppFile const& app_file) {
    std::vector<std::string> keys;
    auto found = keyring::lookup();
    if (found.state == keyring::State::found) {
        if (auto key = decoded_key(found.secret)) keys.push_back(std::move(*key));
    }
    if (auto key = file_key(app_file)) keys.push_back(std::move(*key));
    return keys;
}

Result<std::string> key_for_sealing(AppFile const& app_file) {
    std::lock_guard lock(g_key_mutex);
    auto found = keyring::lookup();
    if (found.state == keyring::State::found) {
        if (auto key = decoded_key(found.secret)) return std::move(*key);
    }
    if (found.state != keyring::State::unavailable) {
        // An item that is no key of ours would open nothing anyway; a new one replaces it.
        auto key = fresh_key();
        if (auto stored = keyring::store(base::base64(key))) return key;
        else logging::warn(logging::Target::VOICE, "[voice] keyring refused the key, using the key file: {}", stored.error());
    }
    auto path = app_file(KEY_FILE);
    if (!path) return fail("no hay carpeta de la aplicación");
    if (auto text = fs::read_settings(*path)) {
        if (auto key = decoded_key(*text)) return std::move(*key);
        // A damaged key file is kept, as every refused settings file is.
        if (auto kept = fs::keep_aside(*path); !kept) return fail(kept.error());
    }
    auto key = fresh_key();
    if (auto written = fs::replace_file(*path, base::base64(key), fs::SETTINGS_MODE); !written) return fail(written.error());
    return key;
}

} // namespace

bool is_sealed(std::string_view value) { return value.starts_with(SEAL_MARK); }

std::string seal_with(std::string_view key, std::string_view plain) {
    std::string nonce(NONCE_BYTES, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), static_cast<int>(nonce.size())) != 1) std::abort();
    std::string sealed = nonce;
    sealed.resize(NONCE_BYTES + plain.size() + TAG_BYTES);
    auto* out = reinterpret_cast<unsigned char*>(sealed.data()) + NONCE_BYTES;
    Context context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int length = 0;
    int last = 0;
    if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, bytes_of(key), bytes_of(nonce)) != 1 ||
        EVP_EncryptUpdate(context.get(), out, &length, bytes_of(plain), static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), out + length, &last) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, TAG_BYTES, out + plain.size()) != 1)
        std::abort();
    return std::string(SEAL_MARK) + base::base64(sealed);
}

std::optional<std::string> open_with(std::string_view key, std::string_view sealed) {
    if (!is_sealed(sealed) || key.size() != KEY_BYTES) return std::nullopt;
    auto bytes = base::unbase64(sealed.substr(SEAL_MARK.size()));
    if (!bytes || bytes->size() < NONCE_BYTES + TAG_BYTES) return std::nullopt;
    std::string_view all = *bytes;
    auto nonce = all.substr(0, NONCE_BYTES);
    auto cipher = all.substr(NONCE_BYTES, all.size() - NONCE_BYTES - TAG_BYTES);
    std::string tag(all.substr(all.size() - TAG_BYTES));
    std::string plain(cipher.size(), '\0');
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    Context context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int length = 0;
    int last = 0;
    if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, bytes_of(key), bytes_of(nonce)) != 1 ||
        EVP_DecryptUpdate(context.get(), out, &length, bytes_of(cipher), static_cast<int>(cipher.size())) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, TAG_BYTES, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(context.get(), out + length, &last) != 1)
        return std::nullopt;
    return plain;
}

Result<std::string> seal_key(AppFile const& app_file, std::string_view plain) {
    auto key = key_for_sealing(app_file);
    if (!key) return fail(key.error());
    return seal_with(*key, plain);
}

std::optional<std::string> open_key(AppFile const& app_file, std::string_view sealed) {
    for (auto const& key : known_keys(app_file)) {
        if (auto plain = open_with(key, sealed)) return plain;
    }
    return std::nullopt;
}

} // namespace voice
