#pragma once

// P-256 keys as bytes, on OpenSSL 3. Private to the push area.

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace push::p256 {

struct BnFree {
    void operator()(BIGNUM* bn) const { BN_clear_free(bn); }
};
struct BnCtxFree {
    void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
struct PointFree {
    void operator()(EC_POINT* point) const { EC_POINT_clear_free(point); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;
using Point = std::unique_ptr<EC_POINT, PointFree>;
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

inline constexpr std::size_t SCALAR_BYTES = 32;
inline constexpr std::size_t POINT_BYTES = 65;

// The curve, made once and only read afterwards (safe to share between threads).
EC_GROUP const* group();

// A secret scalar, in secure memory and flagged for constant-time arithmetic; null when not 32 bytes
// in 1 .. n-1.
Bn secret_scalar(std::string_view bytes);
bool is_valid_scalar(std::string_view bytes);
// 32 bytes from the system's secure random source, drawn again until they are a valid scalar.
std::string random_scalar();

// The public point of a valid scalar, uncompressed; empty when the scalar is not valid.
std::string public_point(std::string_view scalar);
// A SEC1 point (compressed or uncompressed) on the curve, re-encoded uncompressed; none otherwise.
std::optional<std::string> uncompressed(std::string_view sec1);

// EVP keys for key agreement: a key pair from a valid scalar and its public point, or a public key.
Pkey key_pair(std::string_view scalar, std::string_view point);
Pkey public_key(std::string_view point);

} // namespace push::p256
