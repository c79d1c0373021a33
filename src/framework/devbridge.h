#pragma once

// The headless mode's way in: the embedded page and the bridge over HTTP + WebSocket on loopback only,
// behind the per-run key, with Host and Origin checked.

#include "base/result.h"

#include <memory>
#include <string>

namespace http {
class Server;
}

namespace framework {

class Runtime;

class DevBridge {
public:
    // Listens on 127.0.0.1:port (0: the system chooses).
    static Result<std::unique_ptr<DevBridge>> start(Runtime& runtime, int port);
    ~DevBridge();
    // Prints the one line "dev-bridge http://127.0.0.1:<port>/?key=<key>" on standard output. The key is
    // known only from that line, so printing it once the program is set up keeps every client from calling a
    // command whose state is not there yet.
    void announce() const;
    void stop();

private:
    DevBridge() = default;
    std::unique_ptr<http::Server> m_server;
    std::string m_address;
};

} // namespace framework
