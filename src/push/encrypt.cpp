#include "push/p256.h"
#include "push/push.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <array>

namespace push {
namespace {

constexpr std::size_t SALT_BYTES = 16;
constexpr std::size_t TAG_BYTES = 16;
constexpr std::uint32_t RECORD_SIZE = 4096;
constexpr std::string_view KEY_INFO = {"WebPush: info\0", 14};
constexpr std::string_view CEK_INFO = {"Content-Encoding: aes128gcm\0", 28};
constexpr std::string_view NONCE_INFO = {"Content-Encoding: nonce\0", 24};

// Wipes a secret when it goes out of scope.
template <std::size_t N>
struct Secret {
    std::array<unsigned char, N> bytes{};
    ~Secret() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
    unsigned char* data() { return bytes.data(); }
    std::string_view view() const { return {reinterpret_cast<char const*>(bytes.data()), N}; }
};

struct KdfCtxFree {
    void operator()(EVP_KDF_CTX* ctx) const { EVP_KDF_CTX_free(ctx); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};

// Fetched once: the fetch is a provider lookup, the objects themselves are shared read-only.
EVP_KDF* hkdf() {
    static EVP_KDF* const kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    return kdf;
}
EVP_CIPHER* aes_128_gcm() {
    static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr);
    return cipher;
}

OSSL_PARAM octets(char const* name, std::string_view bytes) {
    return OSSL_PARAM_construct_octet_string(name, const_cast<char*>(bytes.data()), bytes.size());
}

// HKDF-Extract (mode "EXTRACT_ONLY") or HKDF-Expand ("EXPAND_ONLY") with SHA-256.
bool hkdf_step(char const* mode, std::string_view key, std::string_view salt_or_info, unsigned char* out,
               std::size_t length) {
    std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(hkdf() ? EVP_KDF_CTX_new(hkdf()) : nullptr);
    if (!ctx) return false;
    bool extract = std::string_view(mode) == "EXTRACT_ONLY";
    std::array<OSSL_PARAM, 5> params = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_MODE, const_cast<char*>(mode), 0),
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
        octets(OSSL_KDF_PARAM_KEY, key),
        octets(extract ? OSSL_KDF_PARAM_SALT : OSSL_KDF_PARAM_INFO, salt_or_info),
        OSSL_PARAM_construct_end(),
    };
    return EVP_KDF_derive(ctx.get(), out, length, params.data()) == 1;
}

// ECDH: the X coordinate of the shared point.
bool agree(EVP_PKEY* own, EVP_PKEY* peer, Secret<32>& shared) {
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, own, nullptr));
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer) != 1) return false;
    std::size_t length = shared.bytes.size();
    return EVP_PKEY_derive(ctx.get(), shared.data(), &length) == 1 && length == shared.bytes.size();
}

bool seal(std::string_view payload, Secret<16> const& cek, Secret<12> const& nonce, std::string& out) {
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx || !aes_128_gcm()) return false;
    if (EVP_EncryptInit_ex2(ctx.get(), aes_128_gcm(), cek.bytes.data(), nonce.bytes.data(), nullptr) != 1) return false;
    auto start = out.size();
    out.resize(start + payload.size() + 1 + TAG_BYTES);
    auto* at = reinterpret_cast<unsigned char*>(out.data()) + start;
    int written = 0;
    if (EVP_EncryptUpdate(ctx.get(), at, &written, reinterpret_cast<unsigned char const*>(payload.data()),
                          static_cast<int>(payload.size())) != 1)
        return false;
    at += written;
    // The delimiter of the last (and only) record, no padding after it.
    unsigned char const delimiter = 0x02;
    if (EVP_EncryptUpdate(ctx.get(), at, &written, &delimiter, 1) != 1) return false;
    at += written;
    if (EVP_EncryptFinal_ex(ctx.get(), at, &written) != 1) return false;
    at += written;
    return EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TAG_BYTES, at) == 1;
}

} // namespace

Result<std::string> encrypt_payload_with(std::string_view payload, std::string_view p256dh, std::string_view auth,
                                         std::string_view ephemeral_secret, std::string_view salt) {
    auto phone_bytes = decode_b64url(p256dh);
    if (!phone_bytes) return fail("clave p256dh inválida");
    auto auth_bytes = decode_b64url(auth);
    if (!auth_bytes) return fail("clave auth inválida");
    auto phone_point = p256::uncompressed(*phone_bytes);
    if (!phone_point) return fail("clave del dispositivo inválida");
    if (payload.size() + 1 + TAG_BYTES > RECORD_SIZE) return fail("el aviso es demasiado largo para enviarlo");
    if (salt.size() != SALT_BYTES) return fail("sal inválida");
    auto ephemeral_point = p256::public_point(ephemeral_secret);
    if (ephemeral_point.empty()) return fail("clave efímera inválida");

    auto own = p256::key_pair(ephemeral_secret, ephemeral_point);
    auto peer = p256::public_key(*phone_point);
    Secret<32> shared, prk_key, ikm, prk;
    if (!own || !peer || !agree(own.get(), peer.get(), shared)) return fail("clave del dispositivo inválida");
    own.reset();

    std::string key_info;
    key_info.reserve(KEY_INFO.size() + 2 * p256::POINT_BYTES);
    key_info.append(KEY_INFO).append(*phone_point).append(ephemeral_point);
    Secret<16> cek;
    Secret<12> nonce;
    if (!hkdf_step("EXTRACT_ONLY", shared.view(), *auth_bytes, prk_key.data(), 32) ||
        !hkdf_step("EXPAND_ONLY", prk_key.view(), key_info, ikm.data(), 32) ||
        !hkdf_step("EXTRACT_ONLY", ikm.view(), salt, prk.data(), 32) ||
        !hkdf_step("EXPAND_ONLY", prk.view(), CEK_INFO, cek.data(), 16) ||
        !hkdf_step("EXPAND_ONLY", prk.view(), NONCE_INFO, nonce.data(), 12))
        return fail("no se pudo cifrar el aviso");

    std::string body;
    body.reserve(SALT_BYTES + 5 + p256::POINT_BYTES + payload.size() + 1 + TAG_BYTES);
    body.append(salt);
    body.push_back(static_cast<char>(RECORD_SIZE >> 24));
    body.push_back(static_cast<char>((RECORD_SIZE >> 16) & 0xFF));
    body.push_back(static_cast<char>((RECORD_SIZE >> 8) & 0xFF));
    body.push_back(static_cast<char>(RECORD_SIZE & 0xFF));
    body.push_back(static_cast<char>(p256::POINT_BYTES));
    body.append(ephemeral_point);
    OPENSSL_cleanse(auth_bytes->data(), auth_bytes->size());
    if (!seal(payload, cek, nonce, body)) return fail("no se pudo cifrar el aviso");
    return body;
}

Result<std::string> encrypt_payload(std::string_view payload, std::string_view p256dh, std::string_view auth) {
    auto ephemeral = p256::random_scalar();
    std::array<unsigned char, SALT_BYTES> salt{};
    while (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) {
    }
    auto body = encrypt_payload_with(payload, p256dh, auth, ephemeral,
                                     {reinterpret_cast<char const*>(salt.data()), salt.size()});
    OPENSSL_cleanse(ephemeral.data(), ephemeral.size());
    return body;
}

} // namespace push
