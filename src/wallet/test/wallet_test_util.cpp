// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/test/wallet_test_util.h>

#include <key.h>
#include <wallet/test/util.h>
#include <wallet/walletload.h>

namespace wallet {

std::vector<unsigned char> TestSeed()
{
    std::vector<unsigned char> seed;
    for (unsigned char i = 1; i <= 32; ++i) seed.push_back(i);
    return seed;
}

void WalletFixture::SetUp()
{
    // One signing context for the whole process, made by the first wallet test that runs.
    static const EllipticCurveContext ecc_context;
    SelectRegtest();
    VXLog::Logger& logger{GlobalLogger()};
    logger.StartLogging();
    m_callback = logger.PushBackCallback([this](const std::string& line) { m_lines.push_back(line); });
}

void WalletFixture::TearDown()
{
    GlobalLogger().DeleteCallback(m_callback);
}

std::unique_ptr<CWallet> WalletFixture::OpenWallet(const std::string& name)
{
    auto wallet{std::make_unique<CWallet>(nullptr, name, MakeSQLiteWallet(m_dir / PathFromUtf8String(name)))};
    // A short look-ahead keeps the derivations of the tests cheap.
    wallet->m_keypool_target = KEYPOOL_TARGET;
    return wallet;
}

std::unique_ptr<CWallet> WalletFixture::MakeDescriptorWallet(const std::string& name)
{
    auto wallet{OpenWallet(name)};
    EXPECT_EQ(wallet->LoadWallet(), WalletLoadResult::OK);
    wallet->InitWalletFlags(WALLET_FLAG_DESCRIPTORS);
    ExtendedPrivateKey master;
    master.SetFromSeed(std::span<const unsigned char>{TestSeed()});
    LOCK(wallet->m_wallet_mutex);
    EXPECT_TRUE(RunWithinTxn(wallet->GetWalletDatabase(), "setup descriptors", [&](WalletBatch& batch) {
        wallet->SetupDescriptorKeyManagersFromMasterKey(batch, master);
        return true;
    }));
    return wallet;
}

std::unique_ptr<CWallet> WalletFixture::Reload(std::unique_ptr<CWallet> wallet, WalletLoadResult expected)
{
    const std::string name{wallet->GetName()};
    wallet.reset();
    auto loaded{OpenWallet(name)};
    EXPECT_EQ(loaded->LoadWallet(), expected);
    return loaded;
}

std::vector<std::string> WalletFixture::LinesWith(const std::string& needle) const
{
    std::vector<std::string> out;
    for (const std::string& line : m_lines) {
        if (line.find(needle) != std::string::npos) out.push_back(line);
    }
    return out;
}

CTransactionRef MakeSpend(const COutPoint& prevout, const CScript& script, CAmount value, uint32_t lock_time)
{
    CMutableTransaction tx;
    tx.vin.emplace_back(prevout.hash, prevout.n);
    tx.vout.emplace_back(value, script);
    tx.nLockTime = lock_time;
    return MakeTransactionRef(std::move(tx));
}

} // namespace wallet
