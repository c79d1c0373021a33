#pragma once

// Splits a streamed body into lines across pieces. Private to src/live/ (and its fuzz target).

#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace live::detail {

class LineSplitter {
public:
    // Gets each line without its "\n" (a "\r" before it is kept); false stops the splitting.
    using OnLine = std::function<bool(std::string_view line)>;
    explicit LineSplitter(OnLine on_line) : m_on_line(std::move(on_line)) {}

    // False once a line's handler said stop.
    bool feed(std::string_view piece) {
        m_pending.append(piece);
        std::size_t start = 0;
        for (;;) {
            auto const end = m_pending.find('\n', start);
            if (end == std::string::npos) break;
            if (!m_on_line(std::string_view(m_pending).substr(start, end - start))) return false;
            start = end + 1;
        }
        m_pending.erase(0, start);
        return true;
    }

    // The last line when the body ended without a line feed.
    bool finish() {
        if (m_pending.empty()) return true;
        std::string last = std::exchange(m_pending, {});
        return m_on_line(last);
    }

private:
    OnLine m_on_line;
    std::string m_pending;
};

} // namespace live::detail
