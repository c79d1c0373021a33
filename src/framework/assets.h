#pragma once

// The built interface (ui/dist), carried inside the program as Brotli-compressed entries generated
// at build time by tools/embed_assets.

#include "base/result.h"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace framework::assets {

struct Entry {
    std::string_view path;   // "/index.html", "/assets/index-<hash>.js"
    std::string_view mime;
    unsigned char const* data;
    std::size_t compressed_length;
    std::size_t plain_length;
};

// Every entry, sorted by path (byte order).
std::span<Entry const> table();

// "/" maps to "/index.html"; a query ("?...") or fragment ("#...") is ignored. Otherwise the path is
// looked up exactly, without decoding or normalising, so "..", "%2f" or "//" never reach another
// entry. Null when unknown.
Entry const* find(std::string_view request_path);

// The entry's plain bytes; fails when the stored bytes don't decode to exactly plain_length bytes.
Result<std::string> decompress(Entry const& entry);

namespace detail {
// Defined in the generated file.
std::span<Entry const> generated_table();
} // namespace detail

} // namespace framework::assets
