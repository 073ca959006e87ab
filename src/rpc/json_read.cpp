// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <rpc/json_read.h>

#include <rpc/univalue_helpers.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace uv {

namespace {

/** The library's limit on nested arrays and objects. */
constexpr size_t MAX_DEPTH{512};

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

/**
 * The library's UTF-8 rules for the bytes of a string: sequences of two to four bytes are decoded
 * (overlong forms and code points up to 0x1FFFFF included) and written again in their shortest
 * form; UTF-16 surrogate halves, from \u escapes or encoded in UTF-8, must come in pairs, which
 * are joined; a plain ASCII byte is written as it is, even between the halves of a pair.
 * A broken sequence makes the whole text unreadable, so the first fault ends the read.
 */
class Utf8Writer
{
public:
    explicit Utf8Writer(std::string& out) : m_out{out} {}

    bool InSequence() const { return m_state != 0; }

    /** One byte of 0x80 or above, or an escaped ASCII character. */
    bool Byte(unsigned char c)
    {
        if (m_state == 0) {
            if (c < 0x80) {
                m_out.push_back(static_cast<char>(c));
            } else if (c < 0xc0) {
                return false;
            } else if (c < 0xe0) {
                m_codepoint = (c & 0x1fu) << 6;
                m_state = 6;
            } else if (c < 0xf0) {
                m_codepoint = (c & 0x0fu) << 12;
                m_state = 12;
            } else if (c < 0xf8) {
                m_codepoint = (c & 0x07u) << 18;
                m_state = 18;
            } else {
                return false;
            }
            return true;
        }
        if ((c & 0xc0) != 0x80) return false;
        m_state -= 6;
        m_codepoint |= (c & 0x3fu) << m_state;
        return m_state != 0 || CodePoint(m_codepoint);
    }

    /** A whole code point (a \u escape or a completed sequence). */
    bool CodePoint(unsigned int cp)
    {
        if (m_state != 0) return false;
        if (cp >= 0xd800 && cp < 0xdc00) {
            if (m_high_surrogate) return false;
            m_high_surrogate = cp;
            return true;
        }
        if (cp >= 0xdc00 && cp < 0xe000) {
            if (!m_high_surrogate) return false;
            Append(0x10000 | ((m_high_surrogate - 0xd800) << 10) | (cp - 0xdc00));
            m_high_surrogate = 0;
            return true;
        }
        if (m_high_surrogate) return false;
        Append(cp);
        return true;
    }

    /** Whether the string may end here: no open sequence, no half of a pair. */
    bool Complete() const { return m_state == 0 && m_high_surrogate == 0; }

private:
    void Append(unsigned int cp)
    {
        if (cp <= 0x7f) {
            m_out.push_back(static_cast<char>(cp));
        } else if (cp <= 0x7ff) {
            m_out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
            m_out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
        } else if (cp <= 0xffff) {
            m_out.push_back(static_cast<char>(0xe0 | ((cp >> 12) & 0x0f)));
            m_out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
            m_out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
        } else if (cp <= 0x1fffff) {
            m_out.push_back(static_cast<char>(0xf0 | ((cp >> 18) & 0x07)));
            m_out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
            m_out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
            m_out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
        }
    }

    std::string& m_out;
    unsigned int m_codepoint{0};
    unsigned int m_state{0};
    unsigned int m_high_surrogate{0};
};

class Reader
{
public:
    /** `values` and `keys` are empty lists whose storage the reader may use. */
    Reader(std::string_view text, std::vector<UniValue>& values, std::vector<std::string>& keys)
        : m_p{text.data()}, m_end{text.data() + text.size()}, m_values{values}, m_keys{keys}
    {
    }

    bool Document(UniValue& out)
    {
        return Value(out, /*depth=*/0) && (SkipSpace(), m_p == m_end);
    }

private:
    void SkipSpace()
    {
        while (m_p < m_end && IsSpace(*m_p)) ++m_p;
    }

    /** The value after any white space; `depth` counts the arrays and objects around it. */
    bool Value(UniValue& out, size_t depth)
    {
        SkipSpace();
        if (m_p == m_end) return false;
        switch (*m_p) {
        case '{': return Object(out, depth + 1);
        case '[': return Array(out, depth + 1);
        case '"': {
            std::string text;
            if (!String(text)) return false;
            out = uv::String(std::move(text));
            return true;
        }
        case 't':
            if (!Keyword("true")) return false;
            out.setBool(true);
            return true;
        case 'f':
            if (!Keyword("false")) return false;
            out.setBool(false);
            return true;
        case 'n':
            return Keyword("null");
        default:
            if (*m_p == '-' || IsDigit(*m_p)) return Number(out);
            return false;
        }
    }

    bool Keyword(std::string_view word)
    {
        if (static_cast<size_t>(m_end - m_p) < word.size() || std::string_view{m_p, word.size()} != word) return false;
        m_p += word.size();
        return true;
    }

    bool Object(UniValue& out, size_t depth)
    {
        if (depth > MAX_DEPTH) return false;
        ++m_p;
        const size_t first{m_values.size()};
        SkipSpace();
        if (m_p < m_end && *m_p == '}') {
            ++m_p;
            out = UniValue{UniValue::VOBJ};
            return true;
        }
        while (true) {
            SkipSpace();
            if (m_p == m_end || *m_p != '"') return false;
            std::string key;
            if (!String(key)) return false;
            SkipSpace();
            if (m_p == m_end || *m_p != ':') return false;
            ++m_p;
            UniValue member;
            if (!Value(member, depth)) return false;
            m_keys.push_back(std::move(key));
            m_values.push_back(std::move(member));
            SkipSpace();
            if (m_p == m_end) return false;
            if (*m_p == '}') {
                ++m_p;
                out = UniValue{UniValue::VOBJ};
                TakeMembers(out, first);
                return true;
            }
            if (*m_p != ',') return false;
            ++m_p;
        }
    }

    bool Array(UniValue& out, size_t depth)
    {
        if (depth > MAX_DEPTH) return false;
        ++m_p;
        const size_t first{m_values.size()};
        SkipSpace();
        if (m_p < m_end && *m_p == ']') {
            ++m_p;
            out = UniValue{UniValue::VARR};
            return true;
        }
        while (true) {
            UniValue element;
            if (!Value(element, depth)) return false;
            m_values.push_back(std::move(element));
            SkipSpace();
            if (m_p == m_end) return false;
            if (*m_p == ']') {
                ++m_p;
                out = UniValue{UniValue::VARR};
                TakeMembers(out, first);
                return true;
            }
            if (*m_p != ',') return false;
            ++m_p;
        }
    }

    /**
     * Moves the values read since `first` (and, for an object, their names) into the container,
     * whose lists are sized once: the library's lists would otherwise grow one member at a time.
     */
    void TakeMembers(UniValue& container, size_t first)
    {
        const size_t count{m_values.size() - first};
        container.reserve(count);
        if (container.isObject()) {
            const size_t first_key{m_keys.size() - count};
            for (size_t i{0}; i < count; ++i) PushKVEnd(container, m_keys[first_key + i], std::move(m_values[first + i]));
            m_keys.resize(first_key);
        } else {
            for (size_t i{0}; i < count; ++i) PushBack(container, std::move(m_values[first + i]));
        }
        m_values.resize(first);
    }

    /** A number kept as its text. A lone "-" that ends the text passes, as it does in the library. */
    bool Number(UniValue& out)
    {
        const char* const first{m_p};
        const char* const first_digit{IsDigit(*first) ? first : first + 1};
        if (first_digit + 1 < m_end && *first_digit == '0' && IsDigit(first_digit[1])) return false;
        ++m_p;
        if (*first == '-' && m_p < m_end && !IsDigit(*m_p)) return false;
        while (m_p < m_end && IsDigit(*m_p)) ++m_p;
        if (m_p < m_end && *m_p == '.') {
            ++m_p;
            if (m_p == m_end || !IsDigit(*m_p)) return false;
            while (m_p < m_end && IsDigit(*m_p)) ++m_p;
        }
        if (m_p < m_end && (*m_p == 'e' || *m_p == 'E')) {
            ++m_p;
            if (m_p < m_end && (*m_p == '-' || *m_p == '+')) ++m_p;
            if (m_p == m_end || !IsDigit(*m_p)) return false;
            while (m_p < m_end && IsDigit(*m_p)) ++m_p;
        }
        out = UniValue{UniValue::VNUM, std::string(first, m_p)};
        return true;
    }

    static int HexDigit(char c)
    {
        if (IsDigit(c)) return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    /** A quoted string, appended to `out`. */
    bool String(std::string& out)
    {
        ++m_p;
        Utf8Writer writer{out};
        while (true) {
            // Plain ASCII, the bulk of any request, is taken as one run.
            const char* run{m_p};
            while (m_p < m_end) {
                const auto c{static_cast<unsigned char>(*m_p)};
                if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
                ++m_p;
            }
            if (m_p != run) {
                // A plain byte inside a multi-byte sequence breaks it.
                if (writer.InSequence()) return false;
                out.append(run, m_p);
            }
            if (m_p == m_end) return false;
            const auto c{static_cast<unsigned char>(*m_p)};
            if (c < 0x20) return false;
            if (c == '"') {
                ++m_p;
                return writer.Complete();
            }
            if (c != '\\') {
                if (!writer.Byte(c)) return false;
                ++m_p;
                continue;
            }
            ++m_p;
            if (m_p == m_end) return false;
            char plain;
            switch (*m_p) {
            case '"': plain = '"'; break;
            case '\\': plain = '\\'; break;
            case '/': plain = '/'; break;
            case 'b': plain = '\b'; break;
            case 'f': plain = '\f'; break;
            case 'n': plain = '\n'; break;
            case 'r': plain = '\r'; break;
            case 't': plain = '\t'; break;
            case 'u': {
                // The library wants a byte after the four digits before it reads them.
                if (m_end - m_p <= 5) return false;
                unsigned int cp{0};
                for (int i{1}; i <= 4; ++i) {
                    const int digit{HexDigit(m_p[i])};
                    if (digit < 0) return false;
                    cp = cp * 16 + static_cast<unsigned int>(digit);
                }
                if (!writer.CodePoint(cp)) return false;
                m_p += 5;
                continue;
            }
            default:
                return false;
            }
            if (!writer.Byte(static_cast<unsigned char>(plain))) return false;
            ++m_p;
        }
    }

    const char* m_p;
    const char* const m_end;
    //! The members read so far of every array and object still open, innermost last.
    std::vector<UniValue>& m_values;
    //! The names of the object members among them.
    std::vector<std::string>& m_keys;
};

} // namespace

bool ReadJSON(std::string_view text, UniValue& out)
{
    // The lists of open members are kept per thread, so that a request does not allocate them
    // anew; what a very large text made them grow to is given back.
    constexpr size_t KEPT_CAPACITY{256};
    thread_local std::vector<UniValue> values;
    thread_local std::vector<std::string> keys;
    out = UniValue{};
    const bool ok{Reader{text, values, keys}.Document(out)};
    values.clear();
    keys.clear();
    if (values.capacity() > KEPT_CAPACITY) std::vector<UniValue>{}.swap(values);
    if (keys.capacity() > KEPT_CAPACITY) std::vector<std::string>{}.swap(keys);
    if (!ok) out = UniValue{};
    return ok;
}

} // namespace uv
