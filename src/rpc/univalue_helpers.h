// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_RPC_UNIVALUE_HELPERS_H
#define VESSARO_RPC_UNIVALUE_HELPERS_H

#include <univalue.h>

#include <concepts>
#include <cstdint>
#include <stdexcept>
#include <string>

// Typed reads of JSON values. The JSON library in use raises plain runtime errors with texts of
// its own; the RPC layer needs one error kind for a value of the wrong JSON type (answered with
// the wrong-type code) and a plain runtime error for an integer that does not fit (answered as a
// general failure), both with fixed texts. Every read of a value taken from a caller goes through
// these helpers.

namespace uv {

/** A JSON value of another type than the reader expected. */
class type_error : public std::runtime_error
{
public:
    explicit type_error(const std::string& msg) : std::runtime_error{msg} {}
};

/** The library's name of a JSON type: "null", "object", "array", "string", "number", "bool". */
std::string TypeName(UniValue::VType type);

/** Throws type_error "JSON value of type %s is not of expected type %s" unless the value has the type. */
void CheckType(const UniValue& value, UniValue::VType expected);

const std::string& GetStr(const UniValue& value);
bool GetBool(const UniValue& value);
const UniValue& GetObj(const UniValue& value);
const UniValue& GetArray(const UniValue& value);
/** A number read as a double (the nearest value to its decimal text). */
double GetReal(const UniValue& value);

/** A number written as a plain integer ("JSON integer out of range" for a fraction, an exponent
 *  or a value outside the type). */
int64_t GetInt64(const UniValue& value);
uint64_t GetUInt64(const UniValue& value);
int32_t GetInt32(const UniValue& value);
uint32_t GetUInt32(const UniValue& value);

/** Members of an object or elements of an array (type_error for other values). */
const std::vector<std::string>& GetKeys(const UniValue& value);
const std::vector<UniValue>& GetValues(const UniValue& value);

/**
 * Appends the compact text of a value, byte for byte what the library's write() without
 * indentation gives, to out. The library builds its text piece by piece through temporary
 * strings; replies are written with this on every call.
 */
void AppendJSON(const UniValue& value, std::string& out);

/** A JSON integer with the text the library's integer constructors give, without their string stream. */
template <std::integral I>
    requires(!std::same_as<I, bool>)
UniValue Integer(I value)
{
    return UniValue{UniValue::VNUM, std::to_string(value)};
}

/** A JSON string that takes the text over instead of copying it. */
UniValue String(std::string&& text);

/** A JSON number with the text the library's floating-point constructor gives, without its string stream. */
UniValue Real(double value);

/** Appends a member, keeping earlier members of the same name (the library's append form). */
inline void PushKVEnd(UniValue& obj, const std::string& key, const UniValue& value) { obj.__pushKV(key, value); }

/**
 * The same, moving the value in. The library only appends copies, which for a member holding text
 * or a whole object costs an allocation per string in it; here a null is appended and the value
 * then moved into that new member.
 */
void PushKVEnd(UniValue& obj, const std::string& key, UniValue&& value);

/** Appends an element to an array, moving it in (the library's push_back copies). */
void PushBack(UniValue& arr, UniValue&& value);

/**
 * Overwrites with zeros every text the value holds, its nested values' included: strings, the
 * texts of numbers and member names. Sizes and types stay, so the value can still be destroyed
 * (or read as a value of zero bytes). For values that may have carried a secret, before they are
 * freed: freed memory keeps its bytes.
 */
void WipeTexts(UniValue& value);

/** WipeTexts on a value however the scope ends. */
class TextsWipedOnExit
{
public:
    explicit TextsWipedOnExit(UniValue& value) : m_value{value} {}
    ~TextsWipedOnExit() { WipeTexts(m_value); }
    TextsWipedOnExit(const TextsWipedOnExit&) = delete;
    TextsWipedOnExit& operator=(const TextsWipedOnExit&) = delete;

private:
    UniValue& m_value;
};

} // namespace uv

#endif // VESSARO_RPC_UNIVALUE_HELPERS_H
