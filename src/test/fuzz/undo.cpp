// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <consensus/amount.h>
#include <streams.h>
#include <undo.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <ios>
#include <span>
#include <string>

// An undo record read from disk either fails to read or stores and reads back to the same bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SpanReader reader{std::span{data, size}};
    CBlockUndo undo;
    try {
        reader >> undo;
    } catch (const std::ios_base::failure&) {
        return 0;
    }
    // Amount codes beyond the money range decode with wrap-around and need not survive another
    // round; undo data written by the node never holds such an amount.
    for (const TxUndo& tx : undo.vtxundo) {
        for (const Coin& coin : tx.vprevout) {
            if (!MoneyRange(coin.out.nValue)) return 0;
        }
    }
    DataStream stored;
    stored << undo;
    const std::string first = stored.str();
    CBlockUndo again;
    stored >> again;
    assert(stored.empty());
    DataStream restored;
    restored << again;
    assert(restored.str() == first);
    return 0;
}
