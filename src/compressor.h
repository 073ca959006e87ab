// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_COMPRESSOR_H
#define VESSARO_COMPRESSOR_H

#include <consensus/amount.h>
#include <prevector.h>
#include <primitives/transaction.h>
#include <script/script.h>
#include <serialize.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

/*
 * The stored form of unspent outputs. Amounts drop their trailing decimal zeros; the four common
 * kinds of output script (pay to key hash, pay to script hash, pay to compressed or uncompressed
 * key) become a type byte and the hash or key coordinate they carry. The coins database, UTXO
 * snapshots and undo records hold these forms, so they must never change.
 */

/** A special script in compact form: the type byte, then its 20- or 32-byte payload. */
using CompactScriptBytes = prevector<33, unsigned char>;

/** Compact script types 0 to 5; a stored size code below this is a type, above it a length + 6. */
inline constexpr unsigned int COMPACT_SPECIAL_TYPES = 6;

/** Scripts longer than this are never stored; they come back as the one-byte script OP_RETURN. */
inline constexpr unsigned int MAX_STORED_SCRIPT_SIZE = 10'000;

/** Payload bytes of a special type: 20 for types 0 and 1, 32 for types 2 to 5, else 0. */
constexpr unsigned int CompactScriptPayloadSize(unsigned int type)
{
    if (type == 0 || type == 1) return 20;
    if (type >= 2 && type <= 5) return 32;
    return 0;
}

/** The compact form of a special script into out; false (out untouched) for any other script. */
bool EncodeScriptCompact(const CScript& script, CompactScriptBytes& out);

/**
 * Rebuilds the script of a special type from its payload (CompactScriptPayloadSize(type) bytes).
 * False, with the script unchanged, for an unknown type, a short payload or, for types 4 and 5,
 * an x coordinate that is not on the curve.
 */
[[nodiscard]] bool DecodeScriptCompact(CScript& script, unsigned int type, std::span<const unsigned char> payload);

/** Amount code: trailing decimal zeros become an exponent. DecodeAmountCompact inverts it. */
uint64_t EncodeAmountCompact(uint64_t n);
uint64_t DecodeAmountCompact(uint64_t x);

/** An amount written as the varint of its compact code. */
struct CompactAmountFormat {
    template <typename Stream, typename I>
    void Ser(Stream& s, I amount)
    {
        static_assert(std::is_same_v<I, CAmount>);
        s << VARINT(EncodeAmountCompact(static_cast<uint64_t>(amount)));
    }

    template <typename Stream, typename I>
    void Unser(Stream& s, I& amount)
    {
        static_assert(std::is_same_v<I, CAmount>);
        uint64_t code = 0;
        s >> VARINT(code);
        amount = static_cast<CAmount>(DecodeAmountCompact(code));
    }
};

/**
 * A script in its stored form: a special script as its compact bytes (the type byte doubles as
 * the size code), any other as the varint of its length + 6 followed by its bytes.
 */
struct CompactScriptFormat {
    template <typename Stream>
    void Ser(Stream& s, const CScript& script)
    {
        CompactScriptBytes compact;
        if (EncodeScriptCompact(script, compact)) {
            s.write(std::as_bytes(std::span{compact.data(), compact.size()}));
            return;
        }
        const uint32_t size_code = static_cast<uint32_t>(script.size()) + COMPACT_SPECIAL_TYPES;
        s << VARINT(size_code);
        if (!script.empty()) s.write(std::as_bytes(std::span{script.data(), script.size()}));
    }

    /**
     * Reads a stored script. A special form that does not decode (a key coordinate off the curve)
     * is a corrupt record and throws; it never yields a silently different script. A stored length
     * above MAX_STORED_SCRIPT_SIZE yields the unspendable script OP_RETURN and skips the bytes.
     */
    template <typename Stream>
    void Unser(Stream& s, CScript& script)
    {
        uint32_t size_code = 0;
        s >> VARINT(size_code);
        if (size_code < COMPACT_SPECIAL_TYPES) {
            std::array<unsigned char, 32> payload{};
            const unsigned int payload_size = CompactScriptPayloadSize(size_code);
            s.read(std::as_writable_bytes(std::span{payload.data(), payload_size}));
            if (!DecodeScriptCompact(script, size_code, std::span{payload.data(), payload_size})) {
                throw StreamFailure("CompactScriptFormat: invalid compact script");
            }
            return;
        }
        const uint32_t size = size_code - COMPACT_SPECIAL_TYPES;
        if (size > MAX_STORED_SCRIPT_SIZE) {
            script.Clear();
            script.push_back(OP_RETURN);
            Skip(s, size);
            return;
        }
        script.Resize(size);
        if (size > 0) s.read(std::as_writable_bytes(std::span{script.data(), script.size()}));
    }

private:
    template <typename Stream>
    static void Skip(Stream& s, size_t n)
    {
        if constexpr (requires { s.ignore(n); }) {
            s.ignore(n);
        } else {
            std::array<std::byte, 4096> buf;
            while (n > 0) {
                const size_t chunk = std::min(n, buf.size());
                s.read(std::span{buf.data(), chunk});
                n -= chunk;
            }
        }
    }
};

/** An output in its stored form: compact amount, then compact script. */
struct CompactTxOutFormat {
    FORMATTER_METHODS(CTxOut, obj)
    {
        READWRITE(Using<CompactAmountFormat>(obj.nValue), Using<CompactScriptFormat>(obj.scriptPubKey));
    }
};

#endif // VESSARO_COMPRESSOR_H
