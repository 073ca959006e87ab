#ifndef VESSARO_UTIL_QUOTED_TEXT_H
#define VESSARO_UTIL_QUOTED_TEXT_H

#include <ostream>
#include <string>
#include <string_view>

/**
 * A text shown between delimiters, with the escape character written before every delimiter
 * and escape character inside it, so a reader can tell where a file path in a message ends.
 * It only views the text: build it inside the formatting call, never keep it.
 */
struct QuotedText {
    std::string_view m_text;
    char m_delimiter;
    char m_escape;

    explicit QuotedText(std::string_view text, char delimiter = '"', char escape = '&')
        : m_text{text}, m_delimiter{delimiter}, m_escape{escape} {}

    std::string Quoted() const
    {
        std::string out;
        out.reserve(m_text.size() + 2);
        out += m_delimiter;
        for (const char c : m_text) {
            if (c == m_delimiter || c == m_escape) out += m_escape;
            out += c;
        }
        out += m_delimiter;
        return out;
    }
};

/** The quoted form as one padded insertion: width and adjustment apply to the whole of it. */
inline std::ostream& operator<<(std::ostream& os, const QuotedText& quoted)
{
    return os << quoted.Quoted();
}

#endif // VESSARO_UTIL_QUOTED_TEXT_H
