// RFC 3339 by hand: glibc's strptime takes neither fractions nor "+02:00" offsets, and no date library is
// among the dependencies.
#include "usage/usage.h"

namespace usage {
namespace {

// Days from 1970-01-01 to a civil date (proleptic Gregorian), after Howard Hinnant's days_from_civil.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2;
    std::int64_t const era = (year >= 0 ? year : year - 399) / 400;
    auto const year_of_era = static_cast<unsigned>(year - era * 400);
    unsigned const day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    unsigned const day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

bool is_leap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned days_in_month(std::int64_t year, unsigned month) {
    static constexpr unsigned DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap(year) ? 29 : DAYS[month - 1];
}

class Reader {
public:
    explicit Reader(std::string_view text) : m_text(text) {}
    bool digits(std::size_t count, unsigned& out) {
        out = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (m_at >= m_text.size() || m_text[m_at] < '0' || m_text[m_at] > '9') return false;
            out = out * 10 + static_cast<unsigned>(m_text[m_at++] - '0');
        }
        return true;
    }
    bool take(char c) {
        if (m_at < m_text.size() && m_text[m_at] == c) return ++m_at, true;
        return false;
    }
    bool take_any(std::string_view set, char& which) {
        if (m_at < m_text.size() && set.find(m_text[m_at]) != std::string_view::npos) return which = m_text[m_at++], true;
        return false;
    }
    bool at_end() const { return m_at == m_text.size(); }

private:
    std::string_view m_text;
    std::size_t m_at = 0;
};

} // namespace

std::optional<std::int64_t> parse_rfc3339_ms(std::string_view text) {
    Reader in(text);
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    char separator = 0;
    if (!in.digits(4, year) || !in.take('-') || !in.digits(2, month) || !in.take('-') || !in.digits(2, day)) return std::nullopt;
    if (!in.take_any("Tt ", separator)) return std::nullopt;
    if (!in.digits(2, hour) || !in.take(':') || !in.digits(2, minute) || !in.take(':') || !in.digits(2, second)) return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return std::nullopt;
    // A leap second (60) counts as the first moment of the next minute.
    if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
    std::int64_t millis = 0;
    if (in.take('.')) {
        unsigned digit = 0;
        int count = 0;
        while (in.digits(1, digit)) {
            if (count < 3) millis = millis * 10 + digit;
            ++count;
        }
        if (count == 0) return std::nullopt;
        for (int i = count; i < 3; ++i) millis *= 10;
    }
    std::int64_t offset_seconds = 0;
    char sign = 0;
    if (in.take_any("Zz", sign)) {
    } else if (in.take_any("+-", sign)) {
        unsigned offset_hour = 0, offset_minute = 0;
        if (!in.digits(2, offset_hour) || !in.take(':') || !in.digits(2, offset_minute)) return std::nullopt;
        if (offset_hour > 23 || offset_minute > 59) return std::nullopt;
        offset_seconds = (sign == '-' ? -1 : 1) * static_cast<std::int64_t>(offset_hour * 3600 + offset_minute * 60);
    } else {
        return std::nullopt;
    }
    if (!in.at_end()) return std::nullopt;
    std::int64_t seconds = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset_seconds;
    return seconds * 1000 + millis;
}

} // namespace usage
