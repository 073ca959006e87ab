// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <rpc/univalue_helpers.h>

#include <tinyformat.h>
#include <util/strencodings.h>

#include <charconv>
#include <limits>
#include <optional>

namespace uv {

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
