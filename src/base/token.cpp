#include "base/token.h"

#include "base/id.h"

#include <openssl/crypto.h>

namespace base {

std::string new_token() { return new_id() + new_id(); }

bool token_matches(std::string_view expected, std::string_view presented) {
    if (presented.empty() || presented.size() != expected.size()) return false;
    // Constant time: an early exit would tell a guesser how much of the token is right.
    return CRYPTO_memcmp(presented.data(), expected.data(), presented.size()) == 0;
}

} // namespace base
