#include "fetch/fetch.h"

#include "base/text.h"

#include <curl/curl.h>
#include <fmt/core.h>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace fetch {
namespace {

constexpr long RECEIVE_BUFFER = 512 * 1024;

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Easy {
    CURL* handle = curl_easy_init();
    curl_slist* headers = nullptr;
    curl_slist* resolve = nullptr;
    char error[CURL_ERROR_SIZE] = {};
    ~Easy() {
        curl_slist_free_all(headers);
        curl_slist_free_all(resolve);
        if (handle) curl_easy_cleanup(handle);
    }
};

// One transfer's state, shared by the callbacks.
struct Transfer {
    Easy* easy = nullptr;
    Response response;
    bool head_done = false;
    bool answered = false; // a line of the head has arrived
    bool head_late = false;
    std::optional<std::chrono::steady_clock::time_point> head_deadline;
    std::function<bool()> const* keep_going = nullptr;
    Upload const* upload = nullptr;
    std::optional<std::chrono::milliseconds> timeout; // kept here, not by curl, while uploading
    std::chrono::steady_clock::time_point deadline{};
    bool late = false;
    bool aborted = false;
    bool too_big = false;
    BodyLimit limit;
    OnHead on_head;
    OnData on_data; // set: streaming

    int status() const {
        long code = 0;
        curl_easy_getinfo(easy->handle, CURLINFO_RESPONSE_CODE, &code);
        return static_cast<int>(code);
    }

    // False aborts the transfer.
    bool finish_head() {
        if (head_done) return true;
        head_done = true;
        response.status = status();
        if (on_head && !on_head(response.status, response.headers)) {
            aborted = true;
            return false;
        }
        return true;
    }
};

std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    transfer->answered = true;
    if (line.starts_with("HTTP/")) {
        // A new answer head (after a 100 Continue, say): start over.
        transfer->response.headers.clear();
        return line.size();
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos)
        transfer->response.headers.push_back(
            {std::string(base::trim_ascii(line.substr(0, colon))), std::string(base::trim_ascii(line.substr(colon + 1)))});
    return line.size();
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::size_t length = size * count;
    if (!transfer->finish_head()) return 0;
    if (transfer->on_data) {
        if (!transfer->on_data(std::string_view(data, length))) {
            transfer->aborted = true;
            return 0;
        }
        return length;
    }
    auto& body = transfer->response.body;
    bool error_answer = transfer->response.status >= transfer->limit.error_status;
    std::size_t cap = error_answer ? transfer->limit.error_bytes : transfer->limit.bytes;
    if (body.size() + length > cap) {
        body.append(data, cap - body.size());
        transfer->response.truncated = true;
        if (!error_answer) transfer->too_big = true;
        return 0;
    }
    body.append(data, length);
    return length;
}

std::size_t on_upload(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    auto const got = transfer->upload->read(std::span<char>(data, size * count));
    if (!got || (transfer->keep_going && !(*transfer->keep_going)())) {
        transfer->aborted = true;
        return CURL_READFUNC_ABORT;
    }
    if (transfer->timeout) transfer->deadline = std::chrono::steady_clock::now() + *transfer->timeout;
    return *got;
}

// Called by curl at least once a second, also while nothing arrives; non-zero aborts.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(user);
    if (transfer->keep_going && !(*transfer->keep_going)()) {
        transfer->aborted = true;
        return 1;
    }
    if (transfer->timeout && std::chrono::steady_clock::now() >= transfer->deadline) {
        transfer->late = true;
        return 1;
    }
    if (transfer->answered || !transfer->head_deadline) return 0;
    if (std::chrono::steady_clock::now() < *transfer->head_deadline) return 0;
    transfer->head_late = true;
    return 1;
}

Outcome<Response> run(Request const& request, Transfer& transfer) {
    global_init();
    Easy easy;
    if (!easy.handle) return std::unexpected(Failure{Failure::Kind::transport, "curl_easy_init failed", {}});
    transfer.easy = &easy;
    CURL* h = easy.handle;
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, easy.error);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Larger pieces than curl's 16 KiB: a large answer relayed on (the phone's proxy) then takes a few
    // hundred reads and writes instead of thousands. A small answer still arrives in one piece at once.
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, RECEIVE_BUFFER);
    // The program's own loopback servers are never reached through a proxy from the environment.
    curl_easy_setopt(h, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    // The curl convention, which libcurl itself leaves to its command-line tool: a bundle named in
    // CURL_CA_BUNDLE replaces the system's CA store (a local service with its own certificate, say).
    if (request.ca_file) {
        curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file->c_str());
    } else if (char const* bundle = std::getenv("CURL_CA_BUNDLE"); bundle && *bundle) {
        curl_easy_setopt(h, CURLOPT_CAINFO, bundle);
    }
    if (request.pin) {
        // "host:port:address,[v6 address]": the entry goes into this handle's own cache, which no lookup
        // replaces for the transfer.
        std::string entry = fmt::format("{}:{}:", request.pin->host, request.pin->port);
        for (std::size_t i = 0; i < request.pin->addresses.size(); ++i) {
            auto const& address = request.pin->addresses[i];
            if (i > 0) entry += ',';
            entry += address.find(':') == std::string::npos ? address : "[" + address + "]";
        }
        easy.resolve = curl_slist_append(nullptr, entry.c_str());
        curl_easy_setopt(h, CURLOPT_RESOLVE, easy.resolve);
    }
    if (request.timeout && !request.upload)
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count()));
    if (request.upload) {
        // An upload is a PUT to curl; the method's own name goes on the request line.
        curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        curl_easy_setopt(h, CURLOPT_READFUNCTION, on_upload);
        curl_easy_setopt(h, CURLOPT_READDATA, &transfer);
        if (request.upload->length)
            curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(*request.upload->length));
        transfer.upload = &*request.upload;
        if (request.timeout) {
            transfer.timeout = request.timeout;
            transfer.deadline = std::chrono::steady_clock::now() + *request.timeout;
        }
    } else if (request.method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.body && !request.upload) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    }
    for (auto const& header : request.headers)
        easy.headers = curl_slist_append(easy.headers, fmt::format("{}: {}", header.name, header.value).c_str());
    // No "Expect: 100-continue" round trip before a larger body; the connection ends with the answer.
    easy.headers = curl_slist_append(easy.headers, "Expect:");
    easy.headers = curl_slist_append(easy.headers, "Connection: close");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header_line);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    if (request.head_timeout) transfer.head_deadline = std::chrono::steady_clock::now() + *request.head_timeout;
    if (request.keep_going) transfer.keep_going = &request.keep_going;
    if (transfer.head_deadline || transfer.keep_going || transfer.timeout) {
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    }

    CURLcode code = curl_easy_perform(h);
    if (transfer.head_late) {
        return std::unexpected(Failure{Failure::Kind::transport,
                                       fmt::format("sin respuesta después de {} ms", request.head_timeout->count()), {}});
    }
    if (transfer.late) {
        return std::unexpected(Failure{Failure::Kind::transport,
                                       fmt::format("se agotó el tiempo de {} ms", transfer.timeout->count()), {}});
    }
    if (transfer.too_big) {
        return std::unexpected(Failure{Failure::Kind::too_big,
                                       fmt::format("respuesta demasiado grande: más de {} bytes", transfer.limit.bytes),
                                       std::move(transfer.response)});
    }
    if (transfer.aborted) return std::unexpected(Failure{Failure::Kind::aborted, "aborted", std::move(transfer.response)});
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && transfer.response.truncated)) {
        std::string message = easy.error[0] ? std::string(base::trim_ascii(easy.error)) : curl_easy_strerror(code);
        return std::unexpected(Failure{Failure::Kind::transport, std::move(message), {}});
    }
    if (!transfer.finish_head()) return std::unexpected(Failure{Failure::Kind::aborted, "aborted", std::move(transfer.response)});
    return std::move(transfer.response);
}

} // namespace

Outcome<Response> perform(Request const& request, BodyLimit const& limit) {
    Transfer transfer;
    transfer.limit = limit;
    return run(request, transfer);
}

Outcome<Response> stream(Request const& request, OnHead on_head, OnData on_data) {
    Transfer transfer;
    transfer.on_head = std::move(on_head);
    transfer.on_data = on_data ? std::move(on_data) : OnData([](std::string_view) { return true; });
    return run(request, transfer);
}

} // namespace fetch
