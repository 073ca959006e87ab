// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <outputtype.h>
#include <streams.h>
#include <sync.h>
#include <test/fuzz/fuzz_wallet_file.h>
#include <wallet/db.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/wallet.h>
#include <wallet/walletload.h>
#include <wallet/walletdb.h>

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <ios>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace wallet;

/** The widest key range a descriptor record keeps. A load derives every key of a record's range (and
 *  tops up past its next index): a range of a million keys measures the machine, not the loader. */
constexpr int64_t MAX_RANGE{64};

/**
 * Narrows the range and next index of each descriptor record of the file to at most MAX_RANGE keys
 * past its range start; every other byte of the records stays as the input wrote it.
 */
void BoundDescriptorRanges(WalletDatabase& database)
{
    const std::unique_ptr<DatabaseBatch> batch{FuzzedFileBatch(database)};
    if (!batch) return;
    std::vector<std::pair<DataStream, DataStream>> bounded;
    {
        auto cursor{batch->GetPrefixCursor(RecordKeyPrefix(DBKeys::WALLETDESCRIPTOR))};
        if (!cursor) return;
        DataStream key, value;
        while (cursor->Next(key, value) == DatabaseCursor::Status::MORE) {
            // The record's value: descriptor text, creation time, next index, range start, range end.
            std::string text;
            int64_t creation_time;
            int32_t next_index, range_start, range_end;
            try {
                value >> text >> creation_time >> next_index >> range_start >> range_end;
            } catch (const std::ios_base::failure&) {
                continue;
            }
            const int32_t limit{static_cast<int32_t>(
                std::min<int64_t>(int64_t{range_start} + MAX_RANGE, std::numeric_limits<int32_t>::max()))};
            if (next_index <= limit && range_end <= limit) continue;
            DataStream narrowed;
            narrowed << text << creation_time << std::min(next_index, limit) << range_start << std::min(range_end, limit);
            narrowed.write(std::span{value.data(), value.size()});
            bounded.emplace_back(std::move(key), std::move(narrowed));
        }
    }
    for (auto& [key, value] : bounded) (void)batch->WriteKey(std::move(key), std::move(value));
}

/**
 * What a wallet's start does after a load it goes on from: every descriptor key manager is topped up
 * (the start tops up the active ones; a script seen on the chain tops up its own manager, active or
 * not) and hands out an address where it can, which must be one the wallet recognises. Legacy
 * managers are left out: their top-up draws fresh random keys, so an input would not run the same
 * way twice.
 */
void StartLoadedWallet(CWallet& wallet, WalletLoadResult result)
{
    if (!LoadGoesOn(result)) return;
    // Writes are made under the wallet lock, as the start makes them.
    LOCK(wallet.m_wallet_mutex);
    for (ScriptPubKeyMan* spkm : wallet.GetAllKeyManagers()) {
        auto* desc{dynamic_cast<DescriptorScriptPubKeyMan*>(spkm)};
        if (!desc) continue;
        try {
            (void)desc->TopUpKeys(0);
            if (!desc->CanHandOutAddresses()) continue;
            const std::optional<OutputType> type{
                WITH_LOCK(desc->cs_descriptor_manager, return desc->GetWalletDescriptorCopy().descriptor->DeriveOutputType())};
            if (!type) continue;
            const auto dest{desc->GetNewDestination(*type)};
            if (dest) assert(wallet.IsMineDestination(*dest) != ISMINE_NO);
        } catch (const std::runtime_error&) {
            // A write the file refuses (a trigger of its own, say) is reported to the caller as
            // the node reports it.
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    InitWalletFileFuzzing();
    return 0;
}

// A whole wallet file from the input (the corpus holds real wallet files to mutate): it opens or is
// refused, and an opened one loads to a result and starts, never an abort. Descriptor ranges are
// narrowed first; wallet_load_wide_range keeps them as the file has them.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LoadFuzzedWalletFile(data, size, BoundDescriptorRanges, StartLoadedWallet);
    return 0;
}
