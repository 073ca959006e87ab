// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// A PSBT from outside filled and signed by a descriptor key manager and a legacy key manager: no
// abort, and the unsigned transaction never changes.

#include <key_io.h>
#include <psbt.h>
#include <psbt_signing.h>
#include <script/descriptor.h>
#include <streams.h>
#include <chainparams.h>
#include <test/fuzz/fuzz_scratch.h>
#include <wallet/test/plain_storage.h>
#include <wallet/scriptpubkeyman.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace {

// Builds two key managers once, one on a descriptor wallet database and one on a legacy one, and
// runs each decoded PSBT through both. The two work in turn on the same PSBT object, so the second
// sees whatever the first added. After each pass the transaction is serialized again and compared
// with the bytes taken before the first. The databases are declared ahead of the managers built on
// them and so outlive them on destruction.
struct Managers {
    EllipticCurveContext context;
    const bool regtest{(SelectChainParams(ChainKind::REGTEST), true)};
    wallet::PlainWalletStorage descriptor_storage{wallet::PlainWalletStorage::OpenSQLite(FuzzScratch::MakeDir("wallet_") / "w"), wallet::WALLET_FLAG_DESCRIPTORS};
    wallet::PlainWalletStorage legacy_storage{wallet::PlainWalletStorage::OpenSQLite(FuzzScratch::MakeDir("wallet_") / "w"), 0};
    std::unique_ptr<wallet::DescriptorScriptPubKeyMan> descriptor;
    std::unique_ptr<wallet::LegacyScriptPubKeyMan> legacy;

    Managers()
    {
        // A constant seed gives the same master key in every process, so a saved input that
        // matches the descriptor's scripts still does when replayed.
        std::vector<unsigned char> seed(32, 0x5a);
        ExtendedPrivateKey master;
        master.SetFromSeed(std::span<const unsigned char>{seed});
        descriptor = std::make_unique<wallet::DescriptorScriptPubKeyMan>(descriptor_storage, 10);
        wallet::WalletBatch batch{descriptor_storage.GetWalletDatabase()};
        assert(descriptor->SetupDescriptorGeneration(batch, master, OutputType::BECH32, false));
        legacy = std::make_unique<wallet::LegacyScriptPubKeyMan>(legacy_storage, 10);
        assert(legacy->SetupKeyGeneration());
    }
};

std::vector<std::byte> EncodeTx(const CMutableTransaction& tx)
{
    DataStream s;
    s << TX_WITH_WITNESS(tx);
    return {s.begin(), s.end()};
}

} // namespace

// Input: a flags byte (bit 0 sign, bit 1 derivation paths, bit 2 finalize, bits 3-4 hash type),
// then the PSBT.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Built on the first call and kept, so whatever the managers change while handling one input
    // is still there for the next.
    static Managers managers;
    if (size < 1) return 0;
    const uint8_t flags = data[0];
    PartiallySignedTransaction psbt;
    std::string error;
    if (!DecodeRawPsbt(psbt, std::span<const uint8_t>{data + 1, size - 1}, error)) return 0;
    // Bounds the work per input; psbt.tx may be dereferenced only because decoding succeeded.
    if (psbt.tx->vin.size() > 16) return 0;
    const std::vector<std::byte> unsigned_tx = EncodeTx(*psbt.tx);
    const int hash_types[] = {SIGHASH_DEFAULT, SIGHASH_ALL, SIGHASH_ALL | SIGHASH_UNIFIED, SIGHASH_SINGLE | SIGHASH_ANYONECANPAY};
    // Flags 0x10 give index 2, SIGHASH_ALL | SIGHASH_UNIFIED; the mask keeps the index within the
    // four entries.
    const int hash_type = hash_types[(flags >> 3) & 3];
    const PrecomputedTransactionData txdata = PrecomputeHashesForPsbt(psbt);
    for (const wallet::ScriptPubKeyMan* spkm : {static_cast<wallet::ScriptPubKeyMan*>(managers.descriptor.get()),
                                               static_cast<wallet::ScriptPubKeyMan*>(managers.legacy.get())}) {
        // Starts at zero for each manager, so the bound below applies to one pass, not to the sum
        // of both.
        int n_signed{0};
        std::vector<bilingual_str> warnings;
        (void)spkm->FillPSBT(psbt, txdata, hash_type, flags & 1, flags & 2, &n_signed, flags & 4, &warnings);
        assert(EncodeTx(*psbt.tx) == unsigned_tx);
        assert(n_signed >= 0 && static_cast<size_t>(n_signed) <= psbt.tx->vin.size());
    }
    return 0;
}
