#pragma once

// The job protocol's channels, for the files that define operations (and the protocol tests).

#include "desktop/uia/context.h"
#include "desktop/uia/uia.h"

#include <any>
#include <condition_variable>
#include <mutex>

namespace desktop::uia {

// One call's reply channel: at most one value; closed when the job is dropped unrun or its worker ends.
struct Reader::Reply {
    std::mutex mutex;
    std::condition_variable ready;
    bool filled = false;
    bool closed = false;
    bool receiver_waiting = true;
    std::any value;
};

namespace detail {

// The job's end of a reply channel: closing it without a value tells the caller its worker failed.
class ReplySender {
public:
    explicit ReplySender(std::shared_ptr<Reader::Reply> reply) : m_reply(std::move(reply)) {}
    ReplySender(ReplySender&&) = default;
    ReplySender& operator=(ReplySender&&) = delete;
    ~ReplySender() {
        if (!m_reply) return;
        std::lock_guard lock(m_reply->mutex);
        m_reply->closed = true;
        m_reply->ready.notify_all();
    }
    template <class T>
    void send(T value) {
        std::lock_guard lock(m_reply->mutex);
        if (!m_reply->receiver_waiting || m_reply->filled) return;
        m_reply->value = std::move(value);
        m_reply->filled = true;
        m_reply->ready.notify_all();
    }

private:
    std::shared_ptr<Reader::Reply> m_reply;
};

} // namespace detail

template <class T>
Result<T> Reader::run_job(std::move_only_function<Result<T>(Context&)> body) {
    auto reply = std::make_shared<Reply>();
    auto deadline = std::chrono::steady_clock::now() + m_options->timings.reply_wait;
    auto job = [body = std::move(body), sender = detail::ReplySender(reply)](Context& context) mutable {
        sender.send(body(context));
    };
    if (auto refused = submit(std::move(job), reply, deadline)) return fail(std::move(*refused));
    if (auto lost = wait(*reply, deadline)) return fail(std::move(*lost));
    std::lock_guard lock(reply->mutex);
    return std::any_cast<Result<T>>(std::move(reply->value));
}

} // namespace desktop::uia
