// The pairing QR code as SVG.
// The SVG is written by hand: qrcodegen gives the modules only, and the picture's fixed form (sizes,
// colours, one rectangle and one path) is ours.

#include "remote/remote.h"

#include <qrcodegen/qrcodegen.hpp>

#include <fmt/core.h>

namespace remote {

Result<std::string> qr_svg(std::string const& text) {
    try {
        auto segments = qrcodegen::QrSegment::makeSegments(text.c_str());
        // Level M exactly: the text encoder would raise the level when the version leaves room.
        auto code = qrcodegen::QrCode::encodeSegments(segments, qrcodegen::QrCode::Ecc::MEDIUM, 1, 40, -1, false);
        int const modules = code.getSize();
        int const module_size = (220 + modules + 8 - 1) / (modules + 8);
        int const size = (modules + 8) * module_size;
        std::string path;
        for (int y = 0; y < modules; ++y) {
            for (int x = 0; x < modules; ++x) {
                if (!code.getModule(x, y)) continue;
                path += fmt::format("M{},{}h{}v{}h-{}z", (x + 4) * module_size, (y + 4) * module_size, module_size,
                                    module_size, module_size);
            }
        }
        return fmt::format(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"{0}\" height=\"{0}\" "
            "viewBox=\"0 0 {0} {0}\" shape-rendering=\"crispEdges\">"
            "<rect width=\"{0}\" height=\"{0}\" fill=\"#ffffff\"/><path d=\"{1}\" fill=\"#0a0d13\"/></svg>\n",
            size, path);
    } catch (qrcodegen::data_too_long const&) {
        return fail("data too long");
    } catch (std::exception const& error) {
        return fail(error.what());
    }
}

} // namespace remote
