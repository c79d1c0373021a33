#include "base/path_text.h"

#include "base/text.h"

#include <cstdint>

namespace base {
namespace {

constexpr char ESCAPE = '\0';
constexpr std::string_view HEX = "0123456789abcdef";

int hex_value(char c) {
    auto at = HEX.find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// The text as the error shows it: each U+0000 as "\0", so the message stays readable.
std::string shown(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == ESCAPE) out += "\\0";
        else out += c;
    }
    return lossy_utf8(out);
}

} // namespace

std::string path_text(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::uint32_t code_point = 0;
        std::size_t length = decode_utf8(bytes, i, code_point);
        if (length > 0 && code_point != 0) {
            text.append(bytes.substr(i, length));
            i += length;
            continue;
        }
        auto byte = static_cast<unsigned char>(bytes[i]);
        text += ESCAPE;
        text += HEX[byte >> 4];
        text += HEX[byte & 0x0F];
        ++i;
    }
    return text;
}

Result<std::string> path_bytes(std::string_view text) {
    if (text.find(ESCAPE) == std::string_view::npos) return std::string(text);
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != ESCAPE) {
            bytes += text[i];
            continue;
        }
        int high = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
        int low = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
        if (high < 0 || low < 0) return fail("ruta inválida: " + shown(text));
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
    }
    // Escaping a byte of a well-formed character would give a second text for one path.
    if (path_text(bytes) != text) return fail("ruta inválida: " + shown(text));
    return bytes;
}

Status read_paths(std::vector<std::string>& paths) {
    for (auto& path : paths) {
        auto bytes = path_bytes(path);
        if (!bytes) return fail(std::move(bytes.error()));
        path = std::move(*bytes);
    }
    return {};
}

} // namespace base
