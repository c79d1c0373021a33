// The embedded interface: every table entry decoded by our decoder and, in the same run, by libbrotlidec
// itself on the same stored bytes (its one-shot decode into a fresh buffer of the entry's size, the
// cheapest use the library has); then serving every entry through the scheme handler (decompress +
// reply) beside decoding alone.
#include "framework/assets.h"
#include "framework/scheme.h"
#include "side_by_side.h"

#include <brotli/decode.h>
#include <fmt/core.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace assets = framework::assets;
constexpr int RUNS = 9;

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

double mb_per_s(std::size_t bytes, double ms) { return ms > 0 ? bytes / 1e6 / (ms / 1e3) : 0; }

} // namespace

int main() {
    auto const table = assets::table();
    std::size_t plain_total = 0, stored_total = 0;
    for (auto const& entry : table) {
        plain_total += entry.plain_length;
        stored_total += entry.compressed_length;
    }

    // Each side keeps its last round's bytes for the comparison. The warm-up also reads the table's pages
    // from the program file.
    std::vector<std::string> plains(table.size()), peer_plains(table.size());
    auto ours = [&]() -> Result<double> {
        auto start = Clock::now();
        for (std::size_t i = 0; i < table.size(); ++i) {
            auto plain = assets::decompress(table[i]);
            if (!plain) return fail(plain.error());
            plains[i] = std::move(*plain);
        }
        return ms_since(start);
    };
    auto peer = [&]() -> Result<double> {
        auto start = Clock::now();
        for (std::size_t i = 0; i < table.size(); ++i) {
            std::string plain(table[i].plain_length, '\0');
            std::size_t decoded = plain.size();
            if (BrotliDecoderDecompress(table[i].compressed_length, table[i].data, &decoded,
                                        reinterpret_cast<std::uint8_t*>(plain.data())) != BROTLI_DECODER_RESULT_SUCCESS)
                return fail(fmt::format("BrotliDecoderDecompress failed on {}", table[i].path));
            plain.resize(decoded);
            peer_plains[i] = std::move(plain);
        }
        return ms_since(start);
    };
    auto decode = bench::alternate("ui_assets", ours, peer, RUNS);
    bool const equal = plains == peer_plains;

    // Serving: the scheme handler's whole reply for every entry, beside decoding them alone (the reply's own
    // cost is the difference).
    auto serve = bench::alternate(
        "ui_assets",
        [&]() -> Result<double> {
            auto start = Clock::now();
            for (auto const& entry : table) {
                auto const reply = framework::scheme::resolve(fmt::format("{}{}", framework::scheme::ORIGIN, entry.path));
                if (reply.status != 200) return fail(fmt::format("{} answered {}", entry.path, reply.status));
            }
            return ms_since(start);
        },
        ours, RUNS);

    double a = decode.ours_median(), b = decode.peer_median();
    fmt::print("decode every entry ({} entries, {:.2f} MB plain, {:.2f} MB stored): ours {:.2f} ms ({:.0f} MB/s), "
               "libbrotlidec {:.2f} ms ({:.0f} MB/s), {}, bytes {}\n",
               table.size(), plain_total / 1e6, stored_total / 1e6, a, mb_per_s(plain_total, a), b,
               mb_per_s(plain_total, b), bench::ratio_text(decode), equal ? "equal" : "DIFFERENT");
    fmt::print("serve every entry through the scheme: {:.2f} ms, decoding alone (a limit, not a peer) {:.2f} ms, {}\n",
               serve.ours_median(),
               serve.peer_median(), bench::ratio_text(serve));
    return equal ? 0 : 1;
}
