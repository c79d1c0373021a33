// The hub's readers of a phone's request: the query number and the capped JSON bodies. The input is a
// request target, a NUL, then the body.
#include "http/http.h"
#include "remote/remote.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>

namespace {

// An exchange whose body is the input, read with the same cap rule as the server's.
class FuzzExchange final : public http::Exchange {
    // Hands the body out in small pieces, as a slow phone's would arrive.
    class Reader final : public http::BodyReader {
    public:
        explicit Reader(std::string_view body) : m_rest(body), m_length(body.size()) {}
        std::optional<std::uint64_t> length() const override { return m_length; }
        http::BodyResult<std::size_t> read(std::span<char> into) override {
            auto const size = std::min({into.size(), m_rest.size(), std::size_t{7}});
            std::copy_n(m_rest.data(), size, into.data());
            m_rest.remove_prefix(size);
            return size;
        }

    private:
        std::string_view m_rest;
        std::uint64_t m_length;
    };

public:
    explicit FuzzExchange(std::string body) : m_body(std::move(body)) {}
    http::Request const& request() const override { return m_request; }
    http::BodyResult<std::unique_ptr<http::BodyReader>> read_body_stream(std::size_t limit) override {
        if (m_body.size() > limit) return std::unexpected(http::BodyError{http::BodyError::Kind::too_large, "el cuerpo supera el límite"});
        return std::make_unique<Reader>(m_body);
    }
    Status respond(http::Response response) override {
        if (m_answered) __builtin_trap(); // answered twice
        m_answered = true;
        status = response.status;
        return {};
    }
    Result<std::unique_ptr<http::BodyWriter>> respond_stream(int, std::vector<http::Header>) override {
        return fail("no stream");
    }
    Result<std::unique_ptr<http::WebSocket>> accept_websocket() override { return fail("no websocket"); }
    Result<Taken> take_socket() override { return fail("no socket"); }
    int status = 0;

private:
    http::Request m_request;
    std::string m_body;
    bool m_answered = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string_view input(reinterpret_cast<char const*>(data), size);
    auto const nul = input.find('\0');
    std::string_view target = input.substr(0, nul);
    std::string body(nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1));

    for (std::string_view key : {"limit", "n", ""}) {
        auto const number = remote::query_number(target, key, 77);
        // A number that is not the fallback must be written in the target.
        if (number != 77 && target.find(std::to_string(number)) == std::string_view::npos) __builtin_trap();
        (void)remote::query_param(target, key);
    }
    {
        FuzzExchange exchange(body);
        auto read = remote::read_json_body(exchange);
        if (read.has_value() == (exchange.status != 0)) __builtin_trap(); // a failure answers, a success doesn't
    }
    {
        FuzzExchange exchange(body);
        auto read = remote::read_batch_body(exchange);
        if (read.has_value() == (exchange.status != 0)) __builtin_trap();
    }
    return 0;
}
