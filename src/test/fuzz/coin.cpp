// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <coins.h>
#include <compressor.h>
#include <consensus/amount.h>
#include <streams.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <ios>
#include <span>

namespace {

/** A stored script either fails to read or reads as a script that stores and reads back unchanged. */
void ReadScripts(std::span<const unsigned char> input)
{
    SpanReader reader{input};
    while (!reader.empty()) {
        CScript script;
        try {
            reader >> Using<CompactScriptFormat>(script);
        } catch (const std::ios_base::failure&) {
            return;
        }
        assert(script.size() <= MAX_STORED_SCRIPT_SIZE);
        DataStream stored;
        stored << Using<CompactScriptFormat>(script);
        CScript again;
        stored >> Using<CompactScriptFormat>(again);
        assert(stored.empty());
        assert(again == script);
    }
}

/** A coin record either fails to read or reads as a coin whose record reads back the same. */
void ReadCoin(std::span<const unsigned char> input)
{
    SpanReader reader{input};
    Coin coin;
    try {
        reader >> coin;
    } catch (const std::ios_base::failure&) {
        return;
    }
    // Codes beyond the money range decode with wrap-around and need not survive another round;
    // a stored coin never holds such an amount.
    if (!MoneyRange(coin.out.nValue)) return;
    DataStream stored;
    stored << coin;
    Coin again;
    stored >> again;
    assert(stored.empty());
    assert(again.out == coin.out);
    assert(again.nHeight == coin.nHeight);
    assert(again.fCoinBase == coin.fCoinBase);
    assert(DecodeAmountCompact(EncodeAmountCompact(static_cast<uint64_t>(coin.out.nValue))) ==
           static_cast<uint64_t>(coin.out.nValue));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const unsigned char> input{data, size};
    ReadCoin(input);
    ReadScripts(input);
    return 0;
}
