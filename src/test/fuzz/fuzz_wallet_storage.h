// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_FUZZ_FUZZ_WALLET_STORAGE_H
#define VESSARO_TEST_FUZZ_FUZZ_WALLET_STORAGE_H

#include <chainparams.h>
#include <key.h>
#include <test/fuzz/fuzz_scratch.h>
#include <wallet/db.h>
#include <wallet/scriptpubkeyman.h>

#include <cassert>
#include <memory>

/** An unencrypted wallet for key managers under fuzzing: a SQLite file in the scratch directory.
 *  The fixture holds the process's one curve context. */
class FuzzWalletStorage : public wallet::WalletStorage
{
public:
    explicit FuzzWalletStorage(uint64_t flags) : m_flags{flags}
    {
        SelectChainParams(ChainKind::REGTEST);
        wallet::DatabaseOptions options;
        options.required_format = wallet::DatabaseFileFormat::Sqlite;
        options.unsafe_sync = true;
        wallet::DatabaseStatus status;
        bilingual_str error;
        m_db = wallet::OpenWalletDatabase(FuzzScratch::MakeDir("wallet_") / "w", options, status, error);
        assert(m_db);
    }

    std::string GetLogDisplayName() const override { return "[fuzz]"; }
    wallet::WalletDatabase& GetWalletDatabase() const override { return *m_db; }
    bool IsWalletFlagSet(uint64_t flag) const override { return (m_flags & flag) != 0; }
    void ClearBlankFlag(wallet::WalletBatch&) override {}
    bool CanSupportFeature(int32_t feature) const override { return wallet::FEATURE_NEWEST >= feature; }
    void RaiseMinVersion(int32_t, wallet::WalletBatch*) override {}
    bool RunWithMasterKey(const std::function<bool(const wallet::CKeyingMaterial&)>& cb) const override { return cb({}); }
    bool HasMasterKeys() const override { return false; }
    bool IsWalletLocked() const override { return false; }
    void OnKeyManagerToppedUp(const std::set<CScript>&, wallet::ScriptPubKeyMan*) override {}

private:
    uint64_t m_flags;
    std::unique_ptr<wallet::WalletDatabase> m_db;
};

#endif // VESSARO_TEST_FUZZ_FUZZ_WALLET_STORAGE_H
