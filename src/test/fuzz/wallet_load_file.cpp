// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <streams.h>
#include <test/fuzz/fuzz_wallet_file.h>
#include <wallet/db.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ios>
#include <limits>
#include <memory>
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

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    InitWalletFileFuzzing();
    return 0;
}

// A whole wallet file from the input (the corpus holds real wallet files to mutate): it opens or is
// refused, and an opened one loads to a result, never an abort. Descriptor ranges are narrowed first;
// wallet_load_wide_range keeps them as the file has them.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LoadFuzzedWalletFile(data, size, BoundDescriptorRanges, [](CWallet&, WalletLoadResult) {});
    return 0;
}
