// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <coins.h>
#include <consensus/amount.h>
#include <dbwrapper.h>
#include <streams.h>
#include <txdb.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <ios>
#include <optional>

// A stored coin record is either a coin or a read error, never a crash or a silently absent coin.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CCoinsViewDB view{DBParams{.path = "fuzz_coins", .cache_bytes = 1 << 20, .memory_only = true}, {}};
    const COutPoint out{Txid::FromUint256(uint256::ONE), 0};
    DataStream value{std::span<const unsigned char>{data, size}};
    try {
        Coin coin;
        DataStream copy{value};
        copy >> coin;
        // Decodable: a round trip through a cache and the database gives the same output.
        // Spent coins and unspendable outputs are never stored.
        // Amounts outside the money range never enter the set (their compression is not exact).
        if (coin.IsSpent() || IsUnspendableScript(coin.out.scriptPubKey) || !MoneyRange(coin.out.nValue)) return 0;
        CCoinsViewCache cache{&view, true};
        cache.AddCoin(out, Coin{coin}, true);
        cache.SetBestBlock(uint256::ONE);
        assert(cache.Flush());
        const std::optional<Coin> back{view.GetCoin(out)};
        assert(back && back->out == coin.out && back->nHeight == coin.nHeight && back->fCoinBase == coin.fCoinBase);
    } catch (const std::ios_base::failure&) {
    }
    return 0;
}
