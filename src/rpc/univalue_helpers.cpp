// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <rpc/univalue_helpers.h>

#include <crypto/cleanse.h>
#include <tinyformat.h>
#include <util/strencodings.h>

#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace uv {

namespace {

/** Whether a byte is written escaped. */
constexpr bool NeedsEscape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\' || c == 0x7f; }

/** Whether any of the eight bytes of a word is written escaped (exact, not only a hint). */
constexpr bool AnyNeedsEscape(uint64_t w)
{
    constexpr uint64_t ONES{0x0101010101010101};
    constexpr uint64_t HIGHS{0x8080808080808080};
    // Bytes below 0x20; bytes of 0x80 and above never show, since their high bit is masked out.
    const uint64_t control{(w - ONES * 0x20) & ~w & HIGHS};
    const auto zero_byte{[](uint64_t x) { return (x - ONES) & ~x & HIGHS; }};
    return (control | zero_byte(w ^ (ONES * '"')) | zero_byte(w ^ (ONES * '\\')) | zero_byte(w ^ (ONES * 0x7f))) != 0;
}

/** Where the first block of eight bytes (or the shorter last one) that holds a byte to escape starts; the size when none does. */
size_t FirstBlockToEscape(const std::string& text)
{
    size_t i{0};
    for (; i + 8 <= text.size(); i += 8) {
        uint64_t w;
        std::memcpy(&w, text.data() + i, sizeof(w));
        if (AnyNeedsEscape(w)) return i;
    }
    if (i == text.size()) return i;
    // The short tail is tested in a word padded with a plain byte.
    uint64_t w{0x6161616161616161};
    std::memcpy(&w, text.data() + i, text.size() - i);
    return AnyNeedsEscape(w) ? i : text.size();
}

/** A JSON string: quotes, backslashes and control characters escaped; other bytes as they are. */
void AppendQuoted(const std::string& text, std::string& out)
{
    static constexpr char HEX[]{"0123456789abcdef"};
    out.push_back('"');
    // Names, hashes and most other texts need no escape at all: they are passed over eight bytes
    // at a time and copied whole.
    size_t i{FirstBlockToEscape(text)};
    if (i == text.size()) {
        out.append(text);
        out.push_back('"');
        return;
    }
    size_t plain{0}; // start of the run of bytes that need no escape
    for (; i < text.size(); ++i) {
        const auto c{static_cast<unsigned char>(text[i])};
        if (!NeedsEscape(c)) continue;
        out.append(text, plain, i - plain);
        plain = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\u00";
            out.push_back(HEX[c >> 4]);
            out.push_back(HEX[c & 0xf]);
        }
    }
    out.append(text, plain, text.size() - plain);
    out.push_back('"');
}

} // namespace

void AppendJSON(const UniValue& value, std::string& out)
{
    switch (value.getType()) {
    case UniValue::VNULL:
        out += "null";
        return;
    case UniValue::VBOOL:
        out += value.isTrue() ? "true" : "false";
        return;
    case UniValue::VNUM:
        out += value.getValStr();
        return;
    case UniValue::VSTR:
        AppendQuoted(value.getValStr(), out);
        return;
    case UniValue::VARR: {
        out.push_back('[');
        const std::vector<UniValue>& values{value.getValues()};
        for (size_t i{0}; i < values.size(); ++i) {
            if (i) out.push_back(',');
            AppendJSON(values[i], out);
        }
        out.push_back(']');
        return;
    }
    case UniValue::VOBJ: {
        out.push_back('{');
        const std::vector<std::string>& keys{value.getKeys()};
        const std::vector<UniValue>& values{value.getValues()};
        for (size_t i{0}; i < keys.size(); ++i) {
            if (i) out.push_back(',');
            AppendQuoted(keys[i], out);
            out.push_back(':');
            AppendJSON(values[i], out);
        }
        out.push_back('}');
        return;
    }
    }
}

UniValue Real(double value)
{
    // The library writes "%.16g" in the classic locale, which is what this form of to_chars gives.
    if (std::isfinite(value)) {
        char text[32];
        const auto [end, ec] = std::to_chars(text, text + sizeof(text), value, std::chars_format::general, 16);
        if (ec == std::errc{}) return UniValue{UniValue::VNUM, std::string(text, end)};
    }
    return UniValue{value};
}

namespace {
/**
 * Moves a value into the element just appended to a container. The library hands its elements
 * out only as const references, but they are the container's own (non-const) objects; for
 * anything else than an array or an object it returns its shared null, which must stay untouched.
 */
void MoveIntoLast(UniValue& container, UniValue&& value)
{
    const UniValue& last{container[container.size() - 1]};
    assert((container.isObject() || container.isArray()) && &last != &NullUniValue);
    const_cast<UniValue&>(last) = std::move(value);
}
} // namespace

UniValue String(std::string&& text)
{
    UniValue value{UniValue::VSTR};
    // The library keeps the text as the value's own (non-const) member and hands it out only as a
    // const reference; taking the text over spares the copy the library's constructors make.
    const_cast<std::string&>(value.getValStr()) = std::move(text);
    return value;
}

void PushKVEnd(UniValue& obj, const std::string& key, UniValue&& value)
{
    // Whatever the library makes of a member pushed onto something else than an object, it is left to it.
    if (!obj.isObject()) return obj.__pushKV(key, value);
    obj.__pushKV(key, NullUniValue);
    MoveIntoLast(obj, std::move(value));
}

void PushBack(UniValue& arr, UniValue&& value)
{
    if (!arr.isArray()) {
        arr.push_back(value);
        return;
    }
    arr.push_back(NullUniValue);
    MoveIntoLast(arr, std::move(value));
}

void WipeTexts(UniValue& value)
{
    const auto wipe{[](const std::string& text) {
        // The library hands its texts out only as const references; they are the value's own.
        // The whole storage: a text moved away or shortened leaves its bytes past the end.
        WipeMemory(const_cast<char*>(text.data()), text.capacity());
    }};
    // A walk with its own stack of open containers and the next member of each, rather than
    // recursion: a value built in the program may be nested deeper than any text the reader
    // accepts. The stack holds one entry per level, not per member.
    // (The library refuses to list the members of anything but arrays and objects.)
    const auto has_members{[](const UniValue& v) { return (v.isArray() || v.isObject()) && !v.empty(); }};
    const auto wipe_own{[&](const UniValue& v) {
        wipe(v.getValStr());
        if (v.isObject()) {
            for (const std::string& key : v.getKeys()) wipe(key);
        }
    }};
    wipe_own(value);
    if (!has_members(value)) return;
    std::vector<std::pair<const UniValue*, size_t>> open{{&value, 0}};
    while (!open.empty()) {
        auto& [container, next] = open.back();
        const std::vector<UniValue>& members{container->getValues()};
        if (next == members.size()) {
            open.pop_back();
            continue;
        }
        const UniValue& member{members[next++]};
        wipe_own(member);
        if (has_members(member)) open.emplace_back(&member, 0);
    }
}

std::string TypeName(UniValue::VType type)
{
    const char* name = uvTypeName(type);
    return name ? std::string{name} : std::string{};
}

void CheckType(const UniValue& value, UniValue::VType expected)
{
    if (value.getType() != expected) {
        throw type_error{tinyformat::formatString("JSON value of type %s is not of expected type %s",
                                                  TypeName(value.getType()), TypeName(expected))};
    }
}

const std::string& GetStr(const UniValue& value)
{
    CheckType(value, UniValue::VSTR);
    return value.getValStr();
}

bool GetBool(const UniValue& value)
{
    CheckType(value, UniValue::VBOOL);
    return value.isTrue();
}

const UniValue& GetObj(const UniValue& value)
{
    CheckType(value, UniValue::VOBJ);
    return value;
}

const UniValue& GetArray(const UniValue& value)
{
    CheckType(value, UniValue::VARR);
    return value;
}

double GetReal(const UniValue& value)
{
    CheckType(value, UniValue::VNUM);
    const std::string& text = value.getValStr();
    double out{0};
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (ec != std::errc{} || ptr != text.data() + text.size()) {
        throw std::runtime_error{"JSON double out of range"};
    }
    return out;
}

namespace {
[[noreturn]] void ThrowIntRange() { throw std::runtime_error{"JSON integer out of range"}; }
} // namespace

int64_t GetInt64(const UniValue& value)
{
    CheckType(value, UniValue::VNUM);
    const std::optional<int64_t> n{ParseIntegral<int64_t>(value.getValStr())};
    if (!n) ThrowIntRange();
    return *n;
}

uint64_t GetUInt64(const UniValue& value)
{
    CheckType(value, UniValue::VNUM);
    const std::optional<uint64_t> n{ParseIntegral<uint64_t>(value.getValStr())};
    if (!n) ThrowIntRange();
    return *n;
}

int32_t GetInt32(const UniValue& value)
{
    const int64_t n{GetInt64(value)};
    if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max()) ThrowIntRange();
    return static_cast<int32_t>(n);
}

uint32_t GetUInt32(const UniValue& value)
{
    const uint64_t n{GetUInt64(value)};
    if (n > std::numeric_limits<uint32_t>::max()) ThrowIntRange();
    return static_cast<uint32_t>(n);
}

const std::vector<std::string>& GetKeys(const UniValue& value)
{
    CheckType(value, UniValue::VOBJ);
    return value.getKeys();
}

const std::vector<UniValue>& GetValues(const UniValue& value)
{
    if (!value.isObject()) CheckType(value, UniValue::VARR);
    return value.getValues();
}

} // namespace uv
