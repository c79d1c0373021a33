#pragma once

// A client of the headless program's dev bridge, for scripts/invoke and the benchmarks.

#include "base/result.h"

#include <memory>
#include <string>
#include <string_view>

namespace devclient {

struct Reply {
    bool ok = false;
    std::string value; // the answer as JSON text when ok, else the error text
};

class Client {
public:
    // `url` is the dev-bridge line's address: "http://127.0.0.1:<port>/?key=<key>".
    static Result<std::unique_ptr<Client>> connect(std::string_view url);
    ~Client();

    // Calls one command; `args_json` is put into the message as it stands, so malformed text reaches the program.
    Result<Reply> call(std::string_view command, std::string_view args_json);

    struct Impl;

private:
    explicit Client(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace devclient
