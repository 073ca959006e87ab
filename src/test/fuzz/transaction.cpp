// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <primitives/transaction.h>
#include <serialize.h>
#include <streams.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ios>
#include <stdexcept>

// Transactions arrive from peers, block files and RPC callers. Any bytes must either fail with a
// stream error or give a transaction that writes back to exactly the bytes it was read from.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const unsigned char> input{data, size};
    for (const TransactionFormat& fmt : {TX_WITH_WITNESS, TX_NO_WITNESS}) {
        DataStream ss{input};
        CMutableTransaction mtx;
        try {
            ss >> fmt(mtx);
        } catch (const std::ios_base::failure&) {
            continue;
        }
        const size_t consumed = size - ss.size();

        DataStream out;
        out << fmt(mtx);
        assert(out.size() == consumed);
        assert(std::memcmp(out.data(), data, consumed) == 0);

        const CTransaction tx{mtx};
        assert(tx.GetHash() == mtx.ComputeTxid());
        assert(tx.ComputeTotalSize() == GetSerializeSize(TX_WITH_WITNESS(tx)));
        assert(GetSerializeSize(TX_NO_WITNESS(tx)) <= tx.ComputeTotalSize());
        assert(tx.HasWitnessData() == (tx.GetHash().ToUint256() != tx.GetWitnessTxid().ToUint256()));
        assert(!tx.HasWitnessData() || fmt.with_witness);
        try {
            const CAmount total = tx.GetValueOut();
            assert(MoneyRange(total));
        } catch (const std::runtime_error&) {
        }
        (void)tx.IsCoinBase();
        (void)tx.ToString();

        const CMutableTransaction back{tx};
        assert(back.ComputeTxid() == tx.GetHash());

        // Read from bytes in memory, the ids come from the bytes read: they must be the same.
        SpanReader reader{input};
        const CTransaction from_memory{deserialize, fmt, reader};
        assert(reader.size() == size - consumed);
        assert(from_memory.GetHash() == tx.GetHash());
        assert(from_memory.GetWitnessTxid() == tx.GetWitnessTxid());
        assert(from_memory.HasWitnessData() == tx.HasWitnessData());
    }
    return 0;
}
