// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_TEST_PLAIN_STORAGE_H
#define VESSARO_WALLET_TEST_PLAIN_STORAGE_H

#include <util/fs.h>
#include <wallet/db.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/walletutil.h>

#include <memory>
#include <stdexcept>

namespace wallet {

/** An unencrypted wallet of fixed flags for key managers in fuzz targets and benchmarks. */
class PlainWalletStorage : public WalletStorage
{
public:
    PlainWalletStorage(std::unique_ptr<WalletDatabase> db, uint64_t flags) : m_db{std::move(db)}, m_flags{flags} {}

    /** A SQLite wallet in the directory, without durable syncs; throws when it cannot be opened. */
    static std::unique_ptr<WalletDatabase> OpenSQLite(const fs::path& dir)
    {
        DatabaseOptions options;
        options.required_format = DatabaseFileFormat::Sqlite;
        options.unsafe_sync = true;
        DatabaseStatus status;
        bilingual_str error;
        auto db{OpenWalletDatabase(dir, options, status, error)};
        if (!db) throw std::runtime_error(error.original);
        return db;
    }

    std::string GetLogDisplayName() const override { return "[plain]"; }
    WalletDatabase& GetWalletDatabase() const override { return *m_db; }
    bool IsWalletFlagSet(uint64_t flag) const override { return (m_flags & flag) != 0; }
    void ClearBlankFlag(WalletBatch&) override {}
    bool CanSupportFeature(int32_t feature) const override { return WALLET_VERSION_LATEST >= feature; }
    bool RaiseMinVersion(int32_t, WalletBatch*) override { return true; }
    bool RunWithMasterKey(const std::function<bool(const CKeyingMaterial&)>& cb) const override { return cb({}); }
    bool HasMasterKeys() const override { return false; }
    bool IsWalletLocked() const override { return false; }
    void OnKeyManagerToppedUp(const ScriptPlaces&, ScriptPubKeyMan*) override {}

private:
    std::unique_ptr<WalletDatabase> m_db;
    uint64_t m_flags;
};

} // namespace wallet

#endif // VESSARO_WALLET_TEST_PLAIN_STORAGE_H
