#include "push/p256.h"

#include <openssl/core_names.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

namespace push::p256 {
namespace {

struct ParamsFree {
    void operator()(OSSL_PARAM* params) const { OSSL_PARAM_free(params); }
};
struct BuilderFree {
    void operator()(OSSL_PARAM_BLD* builder) const { OSSL_PARAM_BLD_free(builder); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};

std::string encode_point(EC_POINT const* point, BN_CTX* ctx) {
    std::string bytes(POINT_BYTES, '\0');
    auto written = EC_POINT_point2oct(group(), point, POINT_CONVERSION_UNCOMPRESSED,
                                      reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), ctx);
    if (written != POINT_BYTES) return {};
    return bytes;
}

Pkey from_params(std::string_view point, BIGNUM const* secret) {
    std::unique_ptr<OSSL_PARAM_BLD, BuilderFree> builder(OSSL_PARAM_BLD_new());
    if (!builder) return nullptr;
    if (!OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, SN_X9_62_prime256v1, 0) ||
        !OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()))
        return nullptr;
    if (secret && !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, secret)) return nullptr;
    // A secure-memory scalar lands in the secure part of the array, which OSSL_PARAM_free wipes.
    std::unique_ptr<OSSL_PARAM, ParamsFree> params(OSSL_PARAM_BLD_to_param(builder.get()));
    if (!params) return nullptr;
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return nullptr;
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_fromdata(ctx.get(), &key, secret ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return nullptr;
    return Pkey(key);
}

} // namespace

EC_GROUP const* group() {
    static EC_GROUP const* const curve = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
    return curve;
}

Bn secret_scalar(std::string_view bytes) {
    if (bytes.size() != SCALAR_BYTES) return nullptr;
    Bn scalar(BN_secure_new());
    if (!scalar) return nullptr;
    BN_set_flags(scalar.get(), BN_FLG_CONSTTIME);
    if (!BN_bin2bn(reinterpret_cast<unsigned char const*>(bytes.data()), static_cast<int>(bytes.size()), scalar.get()))
        return nullptr;
    if (BN_is_zero(scalar.get()) || BN_cmp(scalar.get(), EC_GROUP_get0_order(group())) >= 0) return nullptr;
    return scalar;
}

bool is_valid_scalar(std::string_view bytes) { return secret_scalar(bytes) != nullptr; }

std::string random_scalar() {
    std::string bytes(SCALAR_BYTES, '\0');
    while (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size())) != 1 ||
           !is_valid_scalar(bytes)) {
    }
    return bytes;
}

std::string public_point(std::string_view scalar) {
    auto secret = secret_scalar(scalar);
    if (!secret) return {};
    BnCtx ctx(BN_CTX_secure_new());
    Point point(EC_POINT_new(group()));
    if (!ctx || !point || !EC_POINT_mul(group(), point.get(), secret.get(), nullptr, nullptr, ctx.get())) return {};
    return encode_point(point.get(), ctx.get());
}

std::optional<std::string> uncompressed(std::string_view sec1) {
    // Only the compressed and uncompressed forms; OpenSSL would also take the hybrid one and infinity.
    bool compressed = sec1.size() == 33 && (sec1[0] == 0x02 || sec1[0] == 0x03);
    if (!compressed && !(sec1.size() == POINT_BYTES && sec1[0] == 0x04)) return std::nullopt;
    BnCtx ctx(BN_CTX_new());
    Point point(EC_POINT_new(group()));
    if (!ctx || !point) return std::nullopt;
    if (EC_POINT_oct2point(group(), point.get(), reinterpret_cast<unsigned char const*>(sec1.data()), sec1.size(),
                           ctx.get()) != 1)
        return std::nullopt;
    if (EC_POINT_is_at_infinity(group(), point.get()) || EC_POINT_is_on_curve(group(), point.get(), ctx.get()) != 1)
        return std::nullopt;
    auto bytes = encode_point(point.get(), ctx.get());
    if (bytes.empty()) return std::nullopt;
    return bytes;
}

Pkey key_pair(std::string_view scalar, std::string_view point) {
    auto secret = secret_scalar(scalar);
    if (!secret) return nullptr;
    return from_params(point, secret.get());
}

Pkey public_key(std::string_view point) { return from_params(point, nullptr); }

} // namespace push::p256
