// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_UNDO_H
#define VESSARO_UNDO_H

#include <coins.h>
#include <compressor.h>
#include <serialize.h>

#include <cstdint>
#include <vector>

/**
 * A spent coin in the undo record: varint(height * 2 + coinbase), a varint 0 after a non-zero
 * height (kept for the layout of older undo files, ignored on reading), then the compact output.
 */
struct TxInUndoFormatter {
    template <typename Stream>
    void Ser(Stream& s, const Coin& coin)
    {
        const uint32_t code = (static_cast<uint32_t>(coin.nHeight) << 1) | coin.fCoinBase;
        s << VARINT(code);
        if (coin.nHeight > 0) {
            const uint32_t unused_version = 0;
            s << VARINT(unused_version);
        }
        s << Using<CompactTxOutFormat>(coin.out);
    }

    template <typename Stream>
    void Unser(Stream& s, Coin& coin)
    {
        uint32_t code = 0;
        s >> VARINT(code);
        coin.nHeight = code >> 1;
        coin.fCoinBase = code & 1;
        if (coin.nHeight > 0) {
            uint32_t unused_version = 0;
            s >> VARINT(unused_version);
        }
        s >> Using<CompactTxOutFormat>(coin.out);
    }
};

/** The coins one transaction spent, one per input in input order. */
class TxUndo
{
public:
    std::vector<Coin> vprevout;

    SERIALIZE_METHODS(TxUndo, obj) { READWRITE(Using<VectorFormatter<TxInUndoFormatter>>(obj.vprevout)); }
};

/** The undo data of a block: one TxUndo per transaction except the coinbase, in block order. */
class CBlockUndo
{
public:
    std::vector<TxUndo> vtxundo;

    SERIALIZE_METHODS(CBlockUndo, obj) { READWRITE(obj.vtxundo); }
};

#endif // VESSARO_UNDO_H
