#include "framework/page.h"

namespace framework {

std::vector<MessageFrame> message_frames(std::string_view message) {
    if (message.size() <= MESSAGE_PIECE_BYTES) return {{{}, message}};
    auto const continuation = [&](std::size_t at) { return (static_cast<unsigned char>(message[at]) & 0xC0) == 0x80; };
    constexpr std::string_view LEAD = "\x01";
    std::vector<MessageFrame> frames;
    frames.reserve(message.size() / (MESSAGE_PIECE_BYTES - 4) + 1);
    std::size_t start = 0;
    while (message.size() - start > MESSAGE_PIECE_BYTES) {
        std::size_t end = start + MESSAGE_PIECE_BYTES - LEAD.size();
        // A character is at most four bytes: past three continuation bytes the text is not UTF-8 anyway.
        for (int back = 0; back < 3 && continuation(end); ++back) --end;
        frames.push_back({LEAD, message.substr(start, end - start)});
        start = end;
    }
    frames.push_back({{}, message.substr(start)});
    return frames;
}

bool Page::listens(std::string_view event) const {
    std::lock_guard lock(m_mutex);
    auto it = m_listeners.lower_bound({std::string(event), 0});
    return it != m_listeners.end() && it->first == event;
}

void Page::add_listener(std::string const& event, long long id) {
    std::lock_guard lock(m_mutex);
    m_listeners.insert({event, id});
}

void Page::remove_listener(std::string const& event, long long id) {
    std::lock_guard lock(m_mutex);
    m_listeners.erase({event, id});
}

void Page::close_channel(long long id) {
    std::lock_guard lock(m_mutex);
    m_closed_channels.insert(id);
}

bool Page::channel_closed(long long id) const {
    std::lock_guard lock(m_mutex);
    return m_closed_channels.contains(id);
}

void Page::forget_channel(long long id) {
    std::lock_guard lock(m_mutex);
    m_closed_channels.erase(id);
}

} // namespace framework
