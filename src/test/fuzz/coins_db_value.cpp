// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <coins.h>
#include <consensus/amount.h>
#include <dbwrapper.h>
#include <serialize.h>
#include <streams.h>
#include <test/fuzz/fuzz_input_dir.h>
#include <txdb.h>
#include <uint256.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <ios>
#include <optional>
#include <span>

// The input is the stored value of one coin record, found by the coins database as it would find a
// damaged or foreign record on disk: the record reads as a coin or as a read error, never a crash
// or a silently absent coin, and the database's reading agrees with the coin format. Every input
// gets a store of its own.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const FuzzInputDir dir{"coins_"};
    const DBParams params{.path = dir.Path() / "chainstate", .cache_bytes = 1 << 20};
    const COutPoint out{Txid::FromUint256(uint256::ONE), 0};
    {
        // The record's key: 'C', the transaction hash, the output index as a VARINT (0: one byte).
        CDBWrapper db{params};
        DataStream key;
        key << uint8_t{'C'} << uint256::ONE << uint8_t{0};
        DataStream value{std::span<const unsigned char>{data, size}};
        CDBBatch batch{db};
        batch.PutObfuscated(key, value);
        assert(db.WriteBatch(batch));
    }

    std::optional<Coin> decoded;
    try {
        DataStream value{std::span<const unsigned char>{data, size}};
        Coin coin;
        value >> coin;
        decoded = coin;
    } catch (const std::ios_base::failure&) {
    }

    CCoinsViewDB view{DBParams{params}, {}};
    assert(view.HaveCoin(out));
    std::optional<Coin> stored;
    try {
        stored = view.GetCoin(out);
        assert(stored);
    } catch (const dbwrapper_error&) {
    }
    assert(stored.has_value() == decoded.has_value());
    if (stored) {
        assert(stored->out == decoded->out && stored->nHeight == decoded->nHeight && stored->fCoinBase == decoded->fCoinBase);
    }
    const auto cursor{view.Cursor()};
    COutPoint key;
    assert(cursor->IsValid() && cursor->ReadKey(key) && key == out);
    Coin read;
    assert(cursor->ReadValue(read) == decoded.has_value());
    if (!decoded) return 0;

    // Decodable: a round trip through a cache and the database gives the same output.
    // Spent coins and unspendable outputs are never stored.
    // Amounts outside the money range never enter the set (their compression is not exact).
    const Coin& coin{*decoded};
    if (coin.IsSpent() || IsUnspendableScript(coin.out.scriptPubKey) || !MoneyRange(coin.out.nValue)) return 0;
    const COutPoint other{Txid::FromUint256(uint256::ONE), 1};
    CCoinsViewCache cache{&view, true};
    cache.AddCoin(other, Coin{coin}, true);
    cache.SetBestBlock(uint256::ONE);
    assert(cache.Flush());
    const std::optional<Coin> back{view.GetCoin(other)};
    assert(back && back->out == coin.out && back->nHeight == coin.nHeight && back->fCoinBase == coin.fCoinBase);
    return 0;
}
