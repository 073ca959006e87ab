// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <chain.h>
#include <streams.h>
#include <txdb.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <ios>
#include <span>
#include <string>

// A block index record read from the block tree database either fails to read or reads as a
// record whose stored form reads back to the same record and the same bytes. Which fields are
// present follows the status bits.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SpanReader reader{std::span{data, size}};
    CDiskBlockIndex record;
    try {
        reader >> record;
    } catch (const std::ios_base::failure&) {
        return 0;
    }
    assert(record.nHeight >= 0);
    if (!(record.nStatus & BLOCK_HAVE_MASK)) assert(record.nFile == 0);
    if (!(record.nStatus & BLOCK_HAVE_DATA)) assert(record.nDataPos == 0);
    if (!(record.nStatus & BLOCK_HAVE_UNDO)) assert(record.nUndoPos == 0);

    DataStream stored;
    stored << record;
    const std::string first{stored.str()};
    CDiskBlockIndex again;
    stored >> again;
    assert(stored.empty());
    assert(again.nHeight == record.nHeight && again.nStatus == record.nStatus && again.nTx == record.nTx);
    assert(again.nFile == record.nFile && again.nDataPos == record.nDataPos && again.nUndoPos == record.nUndoPos);
    assert(again.header.GetHash() == record.header.GetHash());
    DataStream restored;
    restored << again;
    assert(restored.str() == first);
    return 0;
}
