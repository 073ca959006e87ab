// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_SCRIPT_MINISCRIPT_COMPOSE_H
#define VESSARO_SCRIPT_MINISCRIPT_COMPOSE_H

#include <script/script.h>
#include <util/check.h>

#include <concepts>
#include <cstdint>
#include <limits>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace compose_detail {

/** A script piece: its bytes unchanged, not pushed. */
inline void ComposePart(CScript& script, const CScript& piece) { script.Insert(script.end(), piece.begin(), piece.end()); }
/** An opcode byte. */
inline void ComposePart(CScript& script, ScriptOpcode opcode) { script << opcode; }
/** A number by the push rule: OP_0, OP_1NEGATE, OP_1..OP_16, else its minimal encoding pushed. */
template <std::integral T>
void ComposePart(CScript& script, T value)
{
    if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(int64_t)) {
        CHECK_NONFATAL(value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
    }
    script.PushInteger(static_cast<int64_t>(value));
}
/** Bytes pushed as data. */
inline void ComposePart(CScript& script, std::span<const unsigned char> bytes) { script.PushData(bytes); }
inline void ComposePart(CScript& script, const std::vector<unsigned char>& bytes)
{
    script.PushData(std::span<const unsigned char>{bytes});
}

} // namespace compose_detail

/**
 * A script glued from parts in order: scripts (appended unchanged), opcodes, integers (pushed by the
 * number rule) and byte vectors (pushed as data). A script given first by value is taken over
 * rather than copied.
 */
template <typename... Parts>
CScript ComposeScript(Parts&&... parts)
{
    CScript script;
    (compose_detail::ComposePart(script, std::forward<Parts>(parts)), ...);
    return script;
}

template <typename... Parts>
CScript ComposeScript(CScript&& first, Parts&&... parts)
{
    CScript script{std::move(first)};
    (compose_detail::ComposePart(script, std::forward<Parts>(parts)), ...);
    return script;
}

#endif // VESSARO_SCRIPT_MINISCRIPT_COMPOSE_H
