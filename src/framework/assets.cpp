#include "framework/assets.h"

#include <brotli/decode.h>
#include <fmt/core.h>

#include <algorithm>

namespace framework::assets {

Entry const* find(std::string_view request_path) {
    auto end = request_path.find_first_of("?#");
    if (end != std::string_view::npos) request_path = request_path.substr(0, end);
    if (request_path == "/") request_path = "/index.html";

    auto entries = table();
    auto it = std::lower_bound(entries.begin(), entries.end(), request_path,
                               [](Entry const& entry, std::string_view path) { return entry.path < path; });
    if (it == entries.end() || it->path != request_path) return nullptr;
    return &*it;
}

Result<std::string> decompress(Entry const& entry) {
    std::string plain(entry.plain_length, '\0');
    std::size_t decoded = plain.size();
    auto status = BrotliDecoderDecompress(entry.compressed_length, entry.data, &decoded,
                                          reinterpret_cast<std::uint8_t*>(plain.data()));
    if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry.plain_length)
        return fail(fmt::format("El archivo embebido {} está dañado.", entry.path));
    return plain;
}

} // namespace framework::assets
