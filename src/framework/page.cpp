#include "framework/page.h"

namespace framework {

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

} // namespace framework
