#pragma once

// A plain, case-sensitive text found byte for byte, without the regex engine: memchr on the text's rarest
// byte, then a compare. In valid UTF-8 a byte match always starts at a character, so it finds what the
// escaped pattern finds.

#include <cstddef>
#include <string>
#include <string_view>

namespace search {

class Literal {
public:
    explicit Literal(std::string needle);

    // The start of the first occurrence at or after `from`, or npos.
    std::size_t find(std::string_view text, std::size_t from) const;
    std::size_t size() const { return m_needle.size(); }

private:
    std::string m_needle;
    std::size_t m_rare = 0; // the index of the byte memchr looks for
};

} // namespace search
