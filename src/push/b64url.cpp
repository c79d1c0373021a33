// By hand: OpenSSL's EVP_DecodeBlock knows only the padded standard alphabet and accepts stray bits.

#include "push/push.h"

#include <array>

namespace push {
namespace {

constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<int, 256> make_values() {
    std::array<int, 256> values{};
    values.fill(-1);
    for (std::size_t i = 0; i < ALPHABET.size(); ++i) values[static_cast<unsigned char>(ALPHABET[i])] = static_cast<int>(i);
    // The standard alphabet's two letters stand for the same values.
    values['+'] = 62;
    values['/'] = 63;
    return values;
}

constexpr auto VALUES = make_values();

} // namespace

Result<std::string> decode_b64url(std::string_view text) {
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
    if (text.size() % 4 == 1) return fail("base64url inválido");
    std::string bytes;
    bytes.reserve(text.size() * 3 / 4);
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        int value = VALUES[static_cast<unsigned char>(c)];
        if (value < 0) return fail("base64url inválido");
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    if ((bits & ((1u << count) - 1)) != 0) return fail("base64url inválido");
    return bytes;
}

std::string encode_b64url(std::string_view bytes) {
    std::string text;
    text.reserve((bytes.size() * 4 + 2) / 3);
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : bytes) {
        bits = (bits << 8) | static_cast<unsigned char>(c);
        count += 8;
        while (count >= 6) {
            count -= 6;
            text.push_back(ALPHABET[(bits >> count) & 0x3F]);
        }
    }
    if (count > 0) text.push_back(ALPHABET[(bits << (6 - count)) & 0x3F]);
    return text;
}

} // namespace push
