// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_TEST_SPKM_UTIL_H
#define VESSARO_WALLET_TEST_SPKM_UTIL_H

#include <key.h>
#include <primitives/transaction.h>
#include <test/lib/scoped_chain.h>
#include <test/lib/scratch_dir.h>
#include <wallet/crypter.h>
#include <wallet/db.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/test/util.h>
#include <wallet/walletdb.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace wallet {

/** The wallet side of a key manager under test: flags, version, master key and lock state set by
 *  the test, over a real database it does not own. */
class TestStorage : public WalletStorage
{
public:
    explicit TestStorage(WalletDatabase& db, uint64_t flags = WALLET_FLAG_DESCRIPTORS) : m_db{db}, m_flags{flags} {}

    std::string GetLogDisplayName() const override { return "[test wallet]"; }
    WalletDatabase& GetWalletDatabase() const override { return m_db; }
    bool IsWalletFlagSet(uint64_t flag) const override { return (m_flags & flag) != 0; }
    void ClearBlankFlag(WalletBatch& batch) override;
    bool CanSupportFeature(int32_t feature) const override { return m_version >= feature; }
    bool RaiseMinVersion(int32_t feature, WalletBatch* batch) override;
    bool RunWithMasterKey(const std::function<bool(const CKeyingMaterial&)>& cb) const override { return cb(m_master_key); }
    bool HasMasterKeys() const override { return m_encrypted; }
    bool IsWalletLocked() const override { return m_encrypted && m_master_key.empty(); }
    void OnKeyManagerToppedUp(const ScriptPlaces& scripts, ScriptPubKeyMan* spkm) override;

    /** Marks the wallet encrypted under `key`, unlocked. */
    void Encrypt(const CKeyingMaterial& key)
    {
        m_encrypted = true;
        m_master_key = key;
    }
    void Lock() { m_master_key.clear(); }
    void Unlock(const CKeyingMaterial& key) { m_master_key = key; }

    WalletDatabase& m_db;
    uint64_t m_flags;
    int32_t m_version{0};
    bool m_encrypted{false};
    CKeyingMaterial m_master_key;
    /** Every script a manager reported, with the last manager that reported it. */
    std::map<CScript, ScriptPubKeyMan*> m_script_owner;
    /** Where the last report put each script. */
    ScriptPlaces m_script_place;
    int m_topup_calls{0};
};

/** A key-manager test: the curve context, the regtest network and a fresh SQLite wallet under a
 *  test storage with the given flags. */
class SpkmTest : public testing::Test
{
protected:
    explicit SpkmTest(uint64_t flags) : m_storage{*m_db, flags} {}

    const bool m_ecc{(UseEllipticCurveContext(), true)};
    // The SQLite file carries the selected network's message start.
    const ScopedChain m_regtest{ChainKind::REGTEST};
    ScratchDir m_dir;
    std::unique_ptr<WalletDatabase> m_db{MakeSQLiteWallet(m_dir / "wallet")};
    TestStorage m_storage;
};

/** The master key of the seed 01 02 .. 20 that the Python model of test/models/hd_wallet.py uses. */
ExtendedPrivateKey TestMasterKey();

/** Runs a model of test/models with arguments; its standard output. */
std::string RunModel(const std::string& model, const std::vector<std::string>& args);

/** The verdict of test/models/wallet_signatures.py on every input of the transaction, which
 *  spends `spent` in order ("<index> ok <kind>" lines), or the model's failure text. */
std::string ModelSignatureCheck(const CMutableTransaction& tx, const std::vector<CTxOut>& spent);

} // namespace wallet

#endif // VESSARO_WALLET_TEST_SPKM_UTIL_H
