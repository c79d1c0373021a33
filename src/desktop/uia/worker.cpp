#include "base/log.h"
#include "desktop/uia/detail/job.h"
#include "desktop/uia/texts.h"

#include <pthread.h>

#include <deque>

namespace desktop::uia {

namespace {

using Clock = std::chrono::steady_clock;

struct Job {
    std::move_only_function<void(Context&)> run;
    std::shared_ptr<Reader::Reply> reply;
    Clock::time_point deadline;
};

// A worker's job channel: many senders in principle, one in practice (the slot), one receiver.
struct Channel {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Job> jobs;
    bool senders_gone = false;
    bool receiver_gone = false;
};

// Whether the caller still waits: a job whose caller gave up is never run, so no click or value reaches
// an application after the agent was told the call failed.
bool still_wanted(Job const& job) {
    if (Clock::now() >= job.deadline) return false;
    std::lock_guard lock(job.reply->mutex);
    return job.reply->receiver_waiting;
}

void worker_main(std::shared_ptr<Channel> channel, std::shared_ptr<Options const> options) {
    Context context;
    context.options = options;
    auto made = options->backend(options->timings);
    if (!made) {
        logging::warn(logging::Target::UIA, "[desktop] no se pudo iniciar UI Automation: {}", made.error());
        std::deque<Job> dropped;
        {
            std::lock_guard lock(channel->mutex);
            channel->receiver_gone = true;
            dropped.swap(channel->jobs);
        }
        return; // the dropped jobs close their reply channels: their callers get the worker-failure text
    }
    context.tree = std::move(*made);
    while (true) {
        Job job;
        {
            std::unique_lock lock(channel->mutex);
            channel->ready.wait(lock, [&] { return !channel->jobs.empty() || channel->senders_gone; });
            if (channel->jobs.empty()) {
                channel->receiver_gone = true;
                return;
            }
            job = std::move(channel->jobs.front());
            channel->jobs.pop_front();
        }
        if (!still_wanted(job)) continue;
        context.tree->begin_job();
        job.run(context);
        job = Job{};
        if (!context.end_worker) context.tree->end_job();
        if (context.end_worker) {
            std::deque<Job> dropped;
            std::lock_guard lock(channel->mutex);
            channel->receiver_gone = true;
            dropped.swap(channel->jobs);
            return;
        }
    }
}

bool start_named_thread(std::function<void()> body) {
    auto* owned = new std::function<void()>(std::move(body));
    pthread_t thread;
    auto entry = +[](void* argument) -> void* {
        std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(argument));
        pthread_setname_np(pthread_self(), "pellmorane-uia");
        (*run)();
        return nullptr;
    };
    if (pthread_create(&thread, nullptr, entry, owned) != 0) {
        delete owned;
        return false;
    }
    pthread_detach(thread);
    return true;
}

} // namespace

Result<std::unique_ptr<AccessTree>> make_atspi_tree(Timings const& timings);
std::optional<bool> window_minimized(WindowId window);

// The sending end of the current worker's channel; closing it lets that worker drain its queue and end.
class Sender {
public:
    explicit Sender(std::shared_ptr<Channel> channel) : m_channel(std::move(channel)) {}
    ~Sender() {
        std::lock_guard lock(m_channel->mutex);
        m_channel->senders_gone = true;
        m_channel->ready.notify_all();
    }
    // false (the job left with the caller) when the worker has ended.
    bool send(Job& job) {
        std::lock_guard lock(m_channel->mutex);
        if (m_channel->receiver_gone) return false;
        m_channel->jobs.push_back(std::move(job));
        m_channel->ready.notify_all();
        return true;
    }

private:
    std::shared_ptr<Channel> m_channel;
};

struct Reader::Slot {
    std::mutex mutex;
    std::unique_ptr<Sender> sender;
};

namespace {

std::unique_ptr<Sender> start_worker(std::shared_ptr<Options const> const& options) {
    auto channel = std::make_shared<Channel>();
    bool started = options->start_thread([channel, options] { worker_main(channel, options); });
    if (!started) channel->receiver_gone = true;
    return std::make_unique<Sender>(channel);
}

std::shared_ptr<Options const> complete(Options options) {
    if (!options.backend) options.backend = make_atspi_tree;
    if (!options.start_thread) options.start_thread = start_named_thread;
    if (!options.minimized) options.minimized = window_minimized;
    return std::make_shared<Options const>(std::move(options));
}

} // namespace

Reader::Reader(Options options) : m_options(complete(std::move(options))), m_slot(std::make_unique<Slot>()) {}

Reader::~Reader() = default;

std::optional<std::string> Reader::submit(std::move_only_function<void(Context&)> run, std::shared_ptr<Reply> reply,
                                          Clock::time_point deadline) {
    Job job{std::move(run), std::move(reply), deadline};
    std::lock_guard lock(m_slot->mutex);
    if (!m_slot->sender) m_slot->sender = start_worker(m_options);
    if (m_slot->sender->send(job)) return std::nullopt;
    auto fresh = start_worker(m_options);
    if (!fresh->send(job)) {
        // Dropping the job here closes its reply channel unread: nobody waits on it yet.
        std::lock_guard reply_lock(job.reply->mutex);
        job.reply->receiver_waiting = false;
        return text::CANNOT_START;
    }
    m_slot->sender = std::move(fresh);
    return std::nullopt;
}

std::optional<std::string> Reader::wait(Reply& reply, Clock::time_point deadline) {
    bool answered = false;
    bool closed = false;
    {
        std::unique_lock lock(reply.mutex);
        reply.ready.wait_until(lock, deadline, [&] { return reply.filled || reply.closed; });
        answered = reply.filled;
        closed = reply.closed;
        reply.receiver_waiting = false;
    }
    if (answered) return std::nullopt;
    {
        std::lock_guard lock(m_slot->mutex);
        m_slot->sender.reset();
    }
    // A job dropped for its deadline closes its channel at the very end of the wait: still a time-out.
    if (closed && Clock::now() < deadline) return text::WORKER_FAILED;
    return text::TIMED_OUT;
}

Reader& reader() {
    static Reader* program = new Reader();
    return *program;
}

} // namespace desktop::uia
