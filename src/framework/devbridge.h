#pragma once

// The headless mode's way in: the embedded page and the bridge over HTTP + WebSocket on loopback only,
// behind the per-run key, with Host and Origin checked.

#include "base/result.h"

#include <memory>

namespace http {
class Server;
}

namespace framework {

class Runtime;

class DevBridge {
public:
    // Listens on 127.0.0.1:port (0: the system chooses) and prints the one line
    // "dev-bridge http://127.0.0.1:<port>/?key=<key>" on standard output.
    static Result<std::unique_ptr<DevBridge>> start(Runtime& runtime, int port);
    ~DevBridge();
    void stop();

private:
    DevBridge() = default;
    std::unique_ptr<http::Server> m_server;
};

} // namespace framework
