// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_RPC_JSON_READ_H
#define VESSARO_RPC_JSON_READ_H

#include <univalue.h>

#include <string_view>

namespace uv {

/**
 * Reads JSON text into a value exactly as the library's read() does: the same texts are refused,
 * the same values result (numbers as their literal text, strings re-encoded by the library's
 * UTF-8 rules, repeated member names kept in order, at most 512 levels of nesting, any value at
 * the top). The library tokenises into temporary strings, copies every value into its container
 * and grows each list one member at a time; this reads each value straight into its place, in
 * lists allocated once at their final size, and holds nothing once it returns. Every request
 * body is read with it.
 *
 * The text is read as if a NUL byte followed it, as it does in a std::string. On failure `out`
 * is null.
 */
bool ReadJSON(std::string_view text, UniValue& out);

} // namespace uv

#endif // VESSARO_RPC_JSON_READ_H
