// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <blockencodings.h>
#include <serialize.h>
#include <streams.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <ios>
#include <limits>
#include <span>
#include <vector>

namespace {

/** Reads a record; on success it must write back to a form that reads into the same record. */
template <typename T, typename Check>
void ReadAndRewrite(std::span<const unsigned char> input, Check check)
{
    DataStream in{input};
    T value;
    try {
        in >> value;
    } catch (const std::ios_base::failure&) {
        return;
    }
    check(value);
    DataStream out;
    out << value;
    T again;
    out >> again;
    assert(out.empty());
    DataStream out2;
    out2 << again;
    assert(out2.size() == GetSerializeSize(value));
    check(again);
}

} // namespace

// The payloads of "cmpctblock", "getblocktxn" and "blocktxn" come straight from peers. Any bytes
// must fail with a stream error or read into a record that respects the limits of its format.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const unsigned char> input{data, size};

    ReadAndRewrite<CBlockHeaderAndShortTxIDs>(input, [](const CBlockHeaderAndShortTxIDs& c) {
        assert(c.BlockTxCount() <= std::numeric_limits<uint16_t>::max());
        for (const uint64_t id : c.shorttxids) assert(id <= SHORT_ID_MASK);
        for (const PrefilledTx& p : c.prefilledtxn) assert(p.tx);
    });
    ReadAndRewrite<BlockTxnRequest>(input, [](const BlockTxnRequest& r) {
        for (size_t i = 1; i < r.indexes.size(); ++i) assert(r.indexes[i - 1] < r.indexes[i]);
    });
    ReadAndRewrite<BlockTransactions>(input, [](const BlockTransactions& b) {
        for (const CTransactionRef& tx : b.txn) assert(tx);
    });
    return 0;
}
