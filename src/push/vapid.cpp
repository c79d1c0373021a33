#include "push/p256.h"
#include "push/push.h"

#include "json/json.h"

#include <openssl/crypto.h>
#include <openssl/hmac.h>

#include <array>
#include <chrono>

namespace push {
namespace {

constexpr std::size_t HASH_BYTES = 32;
constexpr std::string_view TOKEN_HEADER = R"({"typ":"JWT","alg":"ES256"})";
constexpr std::int64_t TOKEN_LIFETIME = 43200;

using Block = std::array<unsigned char, HASH_BYTES>;

// The HMAC-SHA256 generator of RFC 6979 section 3.2 for a 256-bit order and a 256-bit hash, where
// bits2int is the identity on 32 bytes. OpenSSL 3.0 has no deterministic ECDSA (it came in 3.2).
class NonceGenerator {
public:
    NonceGenerator(std::string_view secret, std::string_view digest) {
        // bits2octets(h1): the digest reduced modulo n, which for P-256 means at most one subtraction.
        p256::Bn h(BN_bin2bn(reinterpret_cast<unsigned char const*>(digest.data()), static_cast<int>(digest.size()),
                             nullptr));
        auto const* order = EC_GROUP_get0_order(p256::group());
        if (h && BN_cmp(h.get(), order) >= 0) BN_sub(h.get(), h.get(), order);
        Block reduced{};
        if (h) BN_bn2binpad(h.get(), reduced.data(), static_cast<int>(reduced.size()));
        m_v.fill(0x01);
        m_k.fill(0x00);
        for (unsigned char round : {0x00, 0x01}) {
            std::array<unsigned char, HASH_BYTES * 3 + 1> input{};
            std::copy(m_v.begin(), m_v.end(), input.begin());
            input[HASH_BYTES] = round;
            std::copy(secret.begin(), secret.end(), input.begin() + HASH_BYTES + 1);
            std::copy(reduced.begin(), reduced.end(), input.begin() + 2 * HASH_BYTES + 1);
            mac(m_k, input.data(), input.size(), m_k);
            mac(m_k, m_v.data(), m_v.size(), m_v);
            OPENSSL_cleanse(input.data(), input.size());
        }
    }
    ~NonceGenerator() {
        OPENSSL_cleanse(m_k.data(), m_k.size());
        OPENSSL_cleanse(m_v.data(), m_v.size());
    }
    NonceGenerator(NonceGenerator const&) = delete;
    NonceGenerator& operator=(NonceGenerator const&) = delete;

    // The next candidate in 1 .. n-1, as 32 bytes.
    std::string next() {
        for (;;) {
            if (m_started) {
                std::array<unsigned char, HASH_BYTES + 1> input{};
                std::copy(m_v.begin(), m_v.end(), input.begin());
                mac(m_k, input.data(), input.size(), m_k);
                mac(m_k, m_v.data(), m_v.size(), m_v);
            }
            m_started = true;
            mac(m_k, m_v.data(), m_v.size(), m_v);
            std::string candidate(reinterpret_cast<char const*>(m_v.data()), m_v.size());
            if (p256::is_valid_scalar(candidate)) return candidate;
            OPENSSL_cleanse(candidate.data(), candidate.size());
        }
    }

private:
    // `out` may be the key or the data: the result goes through a buffer of its own.
    static void mac(Block const& key, unsigned char const* data, std::size_t length, Block& out) {
        Block result{};
        unsigned int written = 0;
        HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data, length, result.data(), &written);
        out = result;
        OPENSSL_cleanse(result.data(), result.size());
    }

    Block m_k{};
    Block m_v{};
    bool m_started = false;
};

std::string sha256(std::string_view text) {
    std::string digest(HASH_BYTES, '\0');
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), reinterpret_cast<unsigned char*>(digest.data()), &length, EVP_sha256(),
               nullptr);
    return digest;
}

std::int64_t now_seconds() {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return std::max<std::int64_t>(0, seconds.count());
}

} // namespace

std::string deterministic_nonce(std::string_view secret, std::string_view digest) {
    if (secret.size() != p256::SCALAR_BYTES || digest.size() != HASH_BYTES) return {};
    NonceGenerator generator(secret, digest);
    return generator.next();
}

Result<std::string> sign_digest(std::string_view secret, std::string_view digest) {
    auto d = p256::secret_scalar(secret);
    if (!d) return fail("clave VAPID inválida");
    if (digest.size() != HASH_BYTES) return fail("resumen inválido");
    auto const* group = p256::group();
    auto const* order = EC_GROUP_get0_order(group);
    p256::BnCtx ctx(BN_CTX_secure_new());
    p256::Point point(EC_POINT_new(group));
    p256::Bn e(BN_bin2bn(reinterpret_cast<unsigned char const*>(digest.data()), static_cast<int>(digest.size()), nullptr));
    p256::Bn x(BN_new()), r(BN_new()), s(BN_secure_new()), k_inverse(BN_secure_new()), sum(BN_secure_new());
    if (!ctx || !point || !e || !x || !r || !s || !k_inverse || !sum) return fail("no se pudo firmar");
    NonceGenerator generator(secret, digest);
    for (;;) {
        auto candidate = generator.next();
        auto k = p256::secret_scalar(candidate);
        OPENSSL_cleanse(candidate.data(), candidate.size());
        if (!k) return fail("no se pudo firmar");
        // r = x(kG) mod n; s = k⁻¹ (e + r d) mod n. Both zero cases take the generator's next nonce.
        if (!EC_POINT_mul(group, point.get(), k.get(), nullptr, nullptr, ctx.get()) ||
            !EC_POINT_get_affine_coordinates(group, point.get(), x.get(), nullptr, ctx.get()) ||
            !BN_nnmod(r.get(), x.get(), order, ctx.get()))
            return fail("no se pudo firmar");
        if (BN_is_zero(r.get())) continue;
        if (!BN_mod_inverse(k_inverse.get(), k.get(), order, ctx.get()) ||
            !BN_mod_mul(sum.get(), r.get(), d.get(), order, ctx.get()) ||
            !BN_mod_add(sum.get(), sum.get(), e.get(), order, ctx.get()) ||
            !BN_mod_mul(s.get(), k_inverse.get(), sum.get(), order, ctx.get()))
            return fail("no se pudo firmar");
        if (BN_is_zero(s.get())) continue;
        std::string signature(2 * p256::SCALAR_BYTES, '\0');
        auto* out = reinterpret_cast<unsigned char*>(signature.data());
        BN_bn2binpad(r.get(), out, p256::SCALAR_BYTES);
        BN_bn2binpad(s.get(), out + p256::SCALAR_BYTES, p256::SCALAR_BYTES);
        return signature;
    }
}

std::string vapid_audience(std::string_view endpoint) {
    auto scheme = endpoint.find("://");
    auto from = scheme == std::string_view::npos ? 0 : scheme + 3;
    auto slash = endpoint.find('/', from);
    return std::string(endpoint.substr(0, slash));
}

std::string vapid_authorization(PushState const& state, std::string_view endpoint) {
    nlohmann::ordered_json claims;
    claims["aud"] = vapid_audience(endpoint);
    claims["exp"] = now_seconds() + TOKEN_LIFETIME;
    claims["sub"] = VAPID_SUBJECT;
    auto input = encode_b64url(TOKEN_HEADER) + "." + encode_b64url(json::dump(claims));
    auto signature = sign_digest(state.vapid_secret, sha256(input));
    return "vapid t=" + input + "." + (signature ? encode_b64url(*signature) : std::string()) + ", k=" +
           public_key(state);
}

} // namespace push
