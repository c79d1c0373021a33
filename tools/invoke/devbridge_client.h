#pragma once

// A client of the headless program's dev bridge, for scripts/invoke and the benchmarks.

#include "base/result.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace devclient {

struct Reply {
    bool ok = false;
    std::string value; // the answer as JSON text when ok, else the error text
};

// An event the program sent while a call waited for its reply.
struct Event {
    std::string event;
    std::string payload; // JSON text, keys in the order the program wrote them
};

class Client {
public:
    // `url` is the dev-bridge line's address: "http://127.0.0.1:<port>/?key=<key>".
    static Result<std::unique_ptr<Client>> connect(std::string_view url);
    ~Client();

    // Calls one command; `args_json` is put into the message as it stands, so malformed text reaches the program.
    Result<Reply> call(std::string_view command, std::string_view args_json);

    // Subscribes to `event`; from then on its messages are kept while calls wait for their replies.
    Result<Reply> listen(std::string_view event);
    // The events kept so far, oldest first; they are forgotten.
    std::vector<Event> take_events();

    struct Impl;

private:
    explicit Client(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace devclient
