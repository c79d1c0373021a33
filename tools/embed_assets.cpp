// Build-time tool: Brotli-compresses every file of the built interface (ui/dist) into one generated
// C++ file holding the table that framework/assets.h serves from.
//
//   embed_assets <dist-dir> <out.cpp> [<table-function> <page>]
//
// The table comes from framework::assets::detail::<table-function>() (generated_table, the program's
// own, by default); <page> (index.html by default) must be in <dist-dir>, or it was not built.

#include "base/result.h"

#include <brotli/encode.h>
#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Asset {
    std::string key;  // "/" + path below dist, "/" separated
    fs::path source;
    std::string_view mime;
    std::string plain;
    std::string compressed;
    std::string error;
};

std::string_view mime_for(fs::path const& path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> TYPES{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".json", "application/json"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".wasm", "application/wasm"},
        {".txt", "text/plain; charset=utf-8"},
        {".map", "application/json"},
    }};
    std::string extension = path.extension().string();
    std::ranges::transform(extension, extension.begin(), [](unsigned char c) { return std::tolower(c); });
    for (auto const& [suffix, mime] : TYPES)
        if (extension == suffix) return mime;
    return "application/octet-stream";
}

Result<std::string> read_file(fs::path const& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(fmt::format("cannot open {}", path.string()));
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return fail(fmt::format("cannot read {}", path.string()));
    return bytes;
}

Result<std::vector<Asset>> collect(fs::path const& dist) {
    std::vector<Asset> assets;
    std::error_code error;
    fs::recursive_directory_iterator it(dist, error), end;
    for (; !error && it != end; it.increment(error)) {
        if (!it->is_regular_file(error)) continue;
        Asset asset;
        asset.source = it->path();
        asset.key = "/" + it->path().lexically_relative(dist).generic_string();
        asset.mime = mime_for(it->path());
        assets.push_back(std::move(asset));
    }
    if (error) return fail(fmt::format("cannot list {}: {}", dist.string(), error.message()));
    std::ranges::sort(assets, {}, &Asset::key);
    return assets;
}

void compress(Asset& asset) {
    auto plain = read_file(asset.source);
    if (!plain) {
        asset.error = plain.error();
        return;
    }
    asset.plain = std::move(*plain);
    std::size_t size = std::max<std::size_t>(BrotliEncoderMaxCompressedSize(asset.plain.size()), 64);
    asset.compressed.resize(size);
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC, asset.plain.size(),
                               reinterpret_cast<std::uint8_t const*>(asset.plain.data()), &size,
                               reinterpret_cast<std::uint8_t*>(asset.compressed.data()))) {
        asset.error = fmt::format("cannot compress {}", asset.source.string());
        return;
    }
    asset.compressed.resize(size);
}

// Quality 11 is slow; the files are independent, so spread them over the cores.
void compress_all(std::vector<Asset>& assets) {
    std::atomic<std::size_t> next{0};
    unsigned workers = std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, 16);
    std::vector<std::jthread> threads;
    for (unsigned i = 0; i < workers; ++i)
        threads.emplace_back([&] {
            for (std::size_t index; (index = next.fetch_add(1)) < assets.size();) compress(assets[index]);
        });
}

// Octal escapes have at most three digits, so no following character can extend them.
void append_literal(std::string& out, std::string_view text) {
    out += '"';
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') out += static_cast<char>(c);
        else out += fmt::format("\\{:03o}", c);
    }
    out += '"';
}

std::string render(std::vector<Asset> const& assets, std::string_view function) {
    static auto const HEX = [] {
        std::array<std::array<char, 5>, 256> table{};
        constexpr char digits[] = "0123456789abcdef";
        for (int i = 0; i < 256; ++i) table[i] = {'0', 'x', digits[i >> 4], digits[i & 15], ','};
        return table;
    }();

    std::size_t total = 0;
    for (auto const& asset : assets) total += asset.compressed.size();
    std::string out;
    out.reserve(total * 5 + total / 32 + 4096);
    out += "// Generated by embed_assets from the built interface. Do not edit.\n"
           "#include \"framework/assets.h\"\n\n"
           "namespace {\n\n";
    for (std::size_t i = 0; i < assets.size(); ++i) {
        out += fmt::format("unsigned char const BLOB_{}[] = {{", i);
        auto const& bytes = assets[i].compressed;
        for (std::size_t j = 0; j < bytes.size(); ++j) {
            if (j % 256 == 0) out += '\n';
            auto const& hex = HEX[static_cast<unsigned char>(bytes[j])];
            out.append(hex.data(), hex.size());
        }
        out += "\n};\n\n";
    }
    out += "framework::assets::Entry const ENTRIES[] = {\n";
    for (std::size_t i = 0; i < assets.size(); ++i) {
        out += "    {";
        append_literal(out, assets[i].key);
        out += ", ";
        append_literal(out, assets[i].mime);
        out += fmt::format(", BLOB_{}, {}, {}}},\n", i, assets[i].compressed.size(), assets[i].plain.size());
    }
    out += "};\n\n"
           "} // namespace\n\n"
           "namespace framework::assets::detail {\n";
    out += fmt::format("std::span<Entry const> {}() {{ return ENTRIES; }}\n", function);
    out += "} // namespace framework::assets::detail\n";
    return out;
}

// Temp file beside the target, then rename: ninja never sees half a file. An unchanged table keeps
// its file and time stamp, so ninja (restat) skips recompiling it.
Status write_atomically(fs::path const& target, std::string const& content) {
    std::error_code error;
    if (fs::is_regular_file(target, error) && fs::file_size(target, error) == content.size()) {
        auto existing = read_file(target);
        if (existing && *existing == content) return {};
    }
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), error);
    if (error) return fail(fmt::format("cannot create {}: {}", target.parent_path().string(), error.message()));
    fs::path temp = target;
    temp += fmt::format(".tmp-{}", ::getpid());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        out.close();
        if (!out) {
            fs::remove(temp, error);
            return fail(fmt::format("cannot write {}", temp.string()));
        }
    }
    fs::rename(temp, target, error);
    if (error) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return fail(fmt::format("cannot rename {} to {}: {}", temp.string(), target.string(), error.message()));
    }
    return {};
}

Status run(fs::path const& dist, fs::path const& output, std::string_view function, std::string_view page) {
    std::error_code error;
    if (!fs::is_regular_file(dist / page, error))
        return fail(fmt::format("no built interface in {} ({} is missing): run `npm run build` in ui/ "
                                "(or scripts/install)",
                                dist.string(), page));
    auto assets = collect(dist);
    if (!assets) return std::unexpected(assets.error());
    compress_all(*assets);
    for (auto const& asset : *assets)
        if (!asset.error.empty()) return fail(asset.error);
    return write_atomically(output, render(*assets, function));
}

// The table's function name goes into the generated code as it is.
bool is_identifier(std::string_view name) {
    return !name.empty() && !std::isdigit(static_cast<unsigned char>(name[0])) &&
           std::ranges::all_of(name, [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

} // namespace

int main(int argc, char** argv) {
    if ((argc != 3 && argc != 5) || (argc == 5 && !is_identifier(argv[3]))) {
        std::fputs("usage: embed_assets <dist-dir> <out.cpp> [<table-function> <page>]\n", stderr);
        return 2;
    }
    auto status = argc == 5 ? run(argv[1], argv[2], argv[3], argv[4]) : run(argv[1], argv[2], "generated_table", "index.html");
    if (!status) {
        fmt::print(stderr, "embed_assets: {}\n", status.error());
        return 1;
    }
    return 0;
}
