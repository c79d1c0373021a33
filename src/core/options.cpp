#include "core/options.h"

#include <charconv>
#include <string_view>

namespace core {

Result<Options> parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        options.args.emplace_back(arg);
        if (arg == "--hidden") {
            options.hidden = true;
        } else if (arg == "--headless") {
            options.headless = true;
        } else if (arg == "--page") {
            if (i + 1 >= argc) return fail("--page needs an embedded path such as /index.html");
            options.page = argv[++i];
            options.args.emplace_back(options.page);
            if (!options.page.starts_with('/')) return fail("--page needs an embedded path such as /index.html");
        } else if (arg == "--dev-port" || arg.starts_with("--dev-port=")) {
            std::string_view value;
            if (arg == "--dev-port") {
                if (i + 1 >= argc) return fail("--dev-port needs a port number");
                value = argv[++i];
                options.args.emplace_back(value);
            } else {
                value = arg.substr(std::string_view("--dev-port=").size());
            }
            int port = -1;
            auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), port);
            if (error != std::errc() || end != value.data() + value.size() || port < 0 || port > 65535)
                return fail("--dev-port needs a port number from 0 to 65535");
            options.dev_port = port;
        }
    }
    return options;
}

} // namespace core
