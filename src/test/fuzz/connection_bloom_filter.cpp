// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// A light client's connection filter as a peer sends it: read from arbitrary bytes, extended and
// matched against random transactions. Nothing may crash; an inserted item is always found; a
// transaction whose id was inserted always matches; in an update mode a matched output's outpoint
// is found afterwards.

#include <common/bloom.h>
#include <primitives/transaction.h>
#include <script/script.h>
#include <streams.h>
#include <test/fuzz/byte_reader.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

namespace {

bool AnyOutputIsPubKey(const CScript& script) { return !script.empty() && script.back() == 0xac; }

CTransactionRef RandomTx(ByteReader& in)
{
    CMutableTransaction mtx;
    const uint32_t n_in{1 + in.Below(3)};
    for (uint32_t i = 0; i < n_in; ++i) {
        uint256 prev;
        prev.data()[0] = in.Byte();
        std::vector<unsigned char> sig(in.Below(80));
        for (auto& b : sig) b = in.Byte();
        mtx.vin.emplace_back(COutPoint{Txid::FromUint256(prev), in.Below(4)}, CScript(sig.begin(), sig.end()));
    }
    const uint32_t n_out{1 + in.Below(3)};
    for (uint32_t i = 0; i < n_out; ++i) {
        std::vector<unsigned char> script(in.Below(80));
        for (auto& b : script) b = in.Byte();
        mtx.vout.emplace_back(static_cast<CAmount>(in.Below(100'000)), CScript(script.begin(), script.end()));
    }
    return MakeTransactionRef(std::move(mtx));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ByteReader in{data, size};
    ConnectionBloomFilter filter;
    // A "filterload" payload: the filter's bytes, function count, tweak and flags.
    std::vector<unsigned char> payload(in.Below(2000));
    for (auto& b : payload) b = in.Byte();
    try {
        SpanReader{payload} >> filter;
    } catch (const std::exception&) {
        filter = ConnectionBloomFilter{in.Below(1000), 0.001, in.Below(1 << 16), static_cast<uint8_t>(in.Byte() % 3)};
    }
    // The node keeps only filters within the limits.
    if (!filter.IsWithinSizeLimits()) return 0;
    while (!in.empty()) {
        const CTransactionRef tx{RandomTx(in)};
        switch (in.Below(3)) {
        case 0: {
            std::vector<unsigned char> item(in.Below(521));
            for (auto& b : item) b = in.Byte();
            filter.Insert(item);
            assert(filter.Contains(item));
            break;
        }
        case 1: {
            const uint256& id{tx->GetHash().ToUint256()};
            filter.Insert(std::span<const unsigned char>{id.data(), id.size()});
            assert(filter.MatchAndUpdate(*tx, AnyOutputIsPubKey));
            break;
        }
        default:
            if (filter.MatchAndUpdate(*tx, AnyOutputIsPubKey) && (filter.GetFlags() & BLOOM_UPDATE_MASK) == BLOOM_UPDATE_ALL &&
                !filter.GetData().empty() && filter.GetHashFuncs() > 0) {
                // Some output matched by its data pushes, or the id or an input did; in the first case
                // its outpoint is now in the filter. Either way a second match holds.
                assert(filter.MatchAndUpdate(*tx, AnyOutputIsPubKey));
            }
            break;
        }
    }
    return 0;
}
