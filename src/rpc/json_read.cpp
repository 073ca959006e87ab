// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <rpc/json_read.h>

#include <cstddef>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace uv {

namespace {

/** The library's limit on nested arrays and objects. */
constexpr size_t MAX_DEPTH{512};

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

/** Where a string's bytes go while the text is only being checked. */
struct NoText {
    void push_back(char) {}
    void append(const char*, const char*) {}
};

/**
 * The library's UTF-8 rules for the bytes of a string: sequences of two to four bytes are decoded
 * (overlong forms and code points up to 0x1FFFFF included) and written again in their shortest
 * form; UTF-16 surrogate halves, from \u escapes or encoded in UTF-8, must come in pairs, which
 * are joined; a plain ASCII byte is written as it is, even between the halves of a pair.
 * A broken sequence makes the whole text unreadable, so the first fault ends the read.
 */
template <typename Text>
class Utf8Writer
{
public:
    explicit Utf8Writer(Text& out) : m_out{out} {}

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

    Text& m_out;
    unsigned int m_codepoint{0};
    unsigned int m_state{0};
    unsigned int m_high_surrogate{0};
};

/**
 * The member counts of the text's arrays and objects that have members, in the order they open,
 * written by the checking pass and taken by the building pass in the same order. They are kept in
 * blocks, each freed once it has been taken: a count is a few bytes against the list of at least
 * one value that its container is still to allocate, so what the counts hold shrinks faster than
 * the value grows. Counts above the type's range are kept at its maximum: they only size lists.
 */
class MemberCounts
{
public:
    /** A place for the count of a container that has just opened. */
    size_t Open()
    {
        if (m_size % BLOCK == 0) m_blocks.push_back(std::make_unique<Block>());
        return m_size++;
    }

    void Set(size_t slot, uint32_t count) { (*m_blocks[slot / BLOCK])[slot % BLOCK] = count; }

    /** The next count in order, or 0 past the last. */
    uint32_t Take()
    {
        if (m_taken == m_size) return 0;
        const size_t slot{m_taken++};
        const uint32_t count{(*m_blocks[slot / BLOCK])[slot % BLOCK]};
        if (m_taken % BLOCK == 0 || m_taken == m_size) m_blocks[slot / BLOCK].reset();
        return count;
    }

private:
    static constexpr size_t BLOCK{1024};
    using Block = std::array<uint32_t, BLOCK>;
    std::vector<std::unique_ptr<Block>> m_blocks;
    size_t m_size{0};
    size_t m_taken{0};
};

/**
 * Reads the text twice. The first pass checks it and counts the members of each array and
 * object, building nothing; the second builds the value, each list allocated once at its final
 * size and each value read straight into its place in it. Reading into a list of pending members
 * first and moving them into their container would hold every value twice at the end, and growing
 * the lists as members come would hold up to three times a list's final size while it is copied.
 */
template <bool BUILD>
class Reader
{
public:
    Reader(std::string_view text, MemberCounts& counts)
        : m_p{text.data()}, m_end{text.data() + text.size()}, m_counts{counts}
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
        case '{': return Container</*OBJECT=*/true>(out, depth + 1);
        case '[': return Container</*OBJECT=*/false>(out, depth + 1);
        case '"':
            if constexpr (BUILD) {
                out = UniValue{UniValue::VSTR};
                return String(ValText(out));
            } else {
                return SkipString();
            }
        case 't':
            if (!Keyword("true")) return false;
            if constexpr (BUILD) out.setBool(true);
            return true;
        case 'f':
            if (!Keyword("false")) return false;
            if constexpr (BUILD) out.setBool(false);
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

    /**
     * The library keeps a value's text, member names and members as its own (non-const) lists and
     * hands them out only as const references; they are filled in place here.
     */
    static std::string& ValText(UniValue& value) { return const_cast<std::string&>(value.getValStr()); }
    static std::string& LastKey(UniValue& obj) { return const_cast<std::string&>(obj.getKeys().back()); }
    static UniValue& LastMember(UniValue& container) { return const_cast<UniValue&>(container.getValues().back()); }

    /** An array, or an object when OBJECT: the members go straight into `out`. */
    template <bool OBJECT>
    bool Container(UniValue& out, size_t depth)
    {
        if (depth > MAX_DEPTH) return false;
        ++m_p;
        if constexpr (BUILD) out = UniValue{OBJECT ? UniValue::VOBJ : UniValue::VARR};
        constexpr char close{OBJECT ? '}' : ']'};
        SkipSpace();
        if (m_p < m_end && *m_p == close) {
            ++m_p;
            return true;
        }
        // Both passes see the same text, so they agree on which containers have a count.
        size_t slot{0};
        if constexpr (BUILD) {
            if (const uint32_t count{m_counts.Take()}; count != 0) out.reserve(count);
        } else {
            slot = m_counts.Open();
        }
        uint32_t members{0};
        UniValue unused;
        while (true) {
            UniValue* member{&unused};
            if constexpr (OBJECT) {
                SkipSpace();
                if (m_p == m_end || *m_p != '"') return false;
                if constexpr (BUILD) {
                    out.__pushKV(std::string{}, NullUniValue);
                    if (!String(LastKey(out))) return false;
                    member = &LastMember(out);
                } else {
                    if (!SkipString()) return false;
                }
                SkipSpace();
                if (m_p == m_end || *m_p != ':') return false;
                ++m_p;
            } else if constexpr (BUILD) {
                out.push_back(NullUniValue);
                member = &LastMember(out);
            }
            if (!Value(*member, depth)) return false;
            if (members != UINT32_MAX) ++members;
            SkipSpace();
            if (m_p == m_end) return false;
            if (*m_p == close) {
                ++m_p;
                if constexpr (!BUILD) m_counts.Set(slot, members);
                return true;
            }
            if (*m_p != ',') return false;
            ++m_p;
        }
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
        if constexpr (BUILD) {
            out = UniValue{UniValue::VNUM};
            ValText(out) = std::string(first, m_p);
        }
        return true;
    }

    static int HexDigit(char c)
    {
        if (IsDigit(c)) return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    /** A quoted string checked and passed over. */
    bool SkipString()
    {
        NoText text;
        return Decode(text);
    }

    /**
     * A quoted string into the empty `out`, whose storage is allocated at the text's exact size (as
     * the library's copies are): a string that is one plain run is taken whole, any other is
     * decoded into a scratch string first.
     */
    bool String(std::string& out)
    {
        const char* const run{m_p + 1};
        const char* end{run};
        while (end < m_end && IsPlain(static_cast<unsigned char>(*end))) ++end;
        if (end < m_end && *end == '"') {
            out = std::string(run, end);
            m_p = end + 1;
            return true;
        }
        m_scratch.clear();
        if (!Decode(m_scratch)) return false;
        out = std::string(m_scratch.data(), m_scratch.size());
        return true;
    }

    static bool IsPlain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

    /** A quoted string, its bytes appended to `out`. */
    template <typename Text>
    bool Decode(Text& out)
    {
        ++m_p;
        Utf8Writer<Text> writer{out};
        while (true) {
            // Plain ASCII, the bulk of any request, is taken as one run.
            const char* run{m_p};
            while (m_p < m_end && IsPlain(static_cast<unsigned char>(*m_p))) ++m_p;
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
    //! Filled by the checking pass, read by the building pass.
    MemberCounts& m_counts;
    //! A string with escapes or multi-byte sequences while it is decoded.
    std::string m_scratch;
};

} // namespace

bool ReadJSON(std::string_view text, UniValue& out)
{
    out = UniValue{};
    MemberCounts counts;
    {
        UniValue unused;
        if (!Reader</*BUILD=*/false>{text, counts}.Document(unused)) return false;
    }
    // The first pass accepted the text, so the second accepts it too.
    if (!Reader</*BUILD=*/true>{text, counts}.Document(out)) {
        out = UniValue{};
        return false;
    }
    return true;
}

} // namespace uv
