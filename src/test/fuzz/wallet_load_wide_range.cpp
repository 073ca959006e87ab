// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <streams.h>
#include <test/fuzz/fuzz_wallet_file.h>
#include <wallet/db.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/wallet.h>
#include <wallet/walletload.h>
#include <wallet/walletdb.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

using namespace wallet;

/**
 * Makes the file unloadable elsewhere than in its descriptors: a master key record that cannot be
 * read, which the load meets after every descriptor record. Descriptor ranges stay as the input
 * wrote them, so the load must refuse the file (a range wider than it loads, or the damaged
 * record) before it derives any key; were it to derive first, a range of up to a million keys
 * would show as a slow input.
 */
bool DamageMasterKeyRecord(WalletDatabase& database)
{
    const std::unique_ptr<DatabaseBatch> batch{FuzzedFileBatch(database)};
    return batch && batch->WriteKey(RecordKeyPrefix(DBKeys::MASTER_KEY, uint32_t{1}), DataStream{});
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    InitWalletFileFuzzing();
    return 0;
}

// A whole wallet file from the input (the corpus holds real wallet files with wide ranges), its
// descriptor ranges as wide as it says, damaged by the harness elsewhere: the load fails, and no
// descriptor key manager has indexed a position.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    bool damaged{false};
    const auto damage{[&](WalletDatabase& database) { damaged = DamageMasterKeyRecord(database); }};
    LoadFuzzedWalletFile(data, size, damage, [&](CWallet& wallet, WalletLoadResult result) {
        // A file the harness could not write to is loaded as it is, with nothing to check.
        if (!damaged) return;
        assert(!LoadGoesOn(result));
        for (ScriptPubKeyMan* spkm : wallet.GetAllKeyManagers()) {
            if (const auto* desc{dynamic_cast<const DescriptorScriptPubKeyMan*>(spkm)}) {
                assert(desc->ScriptsFromIndex().empty());
            }
        }
    });
    return 0;
}
