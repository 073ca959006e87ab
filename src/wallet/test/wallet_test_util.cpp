// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/test/wallet_test_util.h>

#include <key.h>
#include <sync.h>
#include <wallet/test/mock_db.h>
#include <wallet/test/util.h>
#include <wallet/walletload.h>

#include <future>

namespace wallet {

// Builds the wallets that the wallet tests work on, and the helpers that drive and inspect them.
// The fixture methods put a CWallet on a scratch SQLite file, a mock database or a database that
// can refuse rewrites, shorten its look-ahead to KEYPOOL_TARGET, and may pass it to
// SetupTestDescriptors or SetupTestLegacyKeys, which load it before they add keys. SetUp hooks a
// logger callback that fills m_lines, LinesWith searches that list, and TearDown unhooks the
// callback. Expected data come from Python models, run through WalletFiles or copied into the
// address table. Helpers check with gtest expectations, so a failure inside one marks the calling
// test.
void ProbeWalletLockWhileStretching(CWallet& wallet, std::vector<bool>& free)
{
    wallet.m_before_stretching = [&wallet, &free] {
        // The try-lock runs on a second thread because the question is whether another thread is
        // kept out. The get() waits for that thread, so push_back happens on the stretching
        // thread, and a lock that was taken is released when the inner lambda returns.
        free.push_back(std::async(std::launch::async, [&wallet] {
                           TRY_LOCK(wallet.m_wallet_mutex, probe);
                           return static_cast<bool>(probe);
                       }).get());
    };
}

std::string WalletFiles(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{std::string{VESSARO_SOURCE_DIR} + "/test/models/wallet_files.py"};
    argv.insert(argv.end(), args.begin(), args.end());
    // The one-line program shifts sys.argv by one, so the model finds its own path at index 0 and
    // its arguments after it, as if it had been started directly. The run name '__main__' makes
    // its main block run.
    return RunPython("import runpy, sys\nsys.argv = sys.argv[1:]\nrunpy.run_path(sys.argv[0], run_name='__main__')", argv);
}

// First two receive addresses of each default descriptor of the test seed on regtest, printed by
// `python3 test/models/hd_wallet.py --all <seed 01..20> 2` (independent BIP 32/44/49/84/86 model).
const std::map<std::pair<OutputType, bool>, std::array<std::string, 2>> PYTHON_ADDRESSES{
    {{OutputType::LEGACY, false}, {"mv6njY5d2G5F9fcx7bWGG8ExcRR4Y39JHK", "mzvuHKS47X3Dd8HN5GzuMXTF2R9nQPLFMT"}},
    {{OutputType::LEGACY, true}, {"n2zmrNQZmxYe3Zw2USDQRQpK1892bC1sBd", "mpV8AeYoN6Zm5UbHWt3ySn6JBtdBDnFJcg"}},
    {{OutputType::P2SH_SEGWIT, false}, {"2MuAu1cP6yG7C66YUWZp7xVWYUmPM1vM2vu", "2N5Y9rc1ajzf9Vq5VWSMdQ2JN8yP5h54iUa"}},
    {{OutputType::P2SH_SEGWIT, true}, {"2N2ZLtLsc9mof4m95jxhmNYgX7DQ8fP3WHt", "2NE8yBLZi2tKbWKRKfPK4ACwQRujMAvKPkN"}},
    {{OutputType::BECH32, false},
     {"kvrt1qe26kwdaskhqq8ud570razgvzuanmtg5esdamn0", "kvrt1qm79vpapgkntzegcp4tflffht4z9ul2lgylp5ks"}},
    {{OutputType::BECH32, true},
     {"kvrt1qm66wh657u78md270p7jmemqrahalrffghr9n55", "kvrt1qd86fgphasge93nr8wgckrzlktpppr7kjfr29dv"}},
    {{OutputType::BECH32M, false},
     {"kvrt1pj0ru9xtc649afddjytvse8wwa8v4yvtmucqncp6ak73lshl0jh9qej466u",
      "kvrt1pew25vqvv8mn9cyhlkplj352rj0jgnaf9dtywgc7wg5p7pc7yaxmsdgw586"}},
    {{OutputType::BECH32M, true},
     {"kvrt1p2qqxuu3r3kj6r8qtlhn42yuttwl6rtqds95j9j2elsnsvs3xesusxmd2tk",
      "kvrt1pprwjdw959wul2sj9gr495wcgaledyjvr9my3ccy406985uqz32tq7m5mn6"}},
};

std::vector<unsigned char> TestSeed()
{
    std::vector<unsigned char> seed;
    for (unsigned char i = 1; i <= 32; ++i) seed.push_back(i);
    return seed;
}

void WalletFixture::SetUp()
{
    UseEllipticCurveContext();
    VXLog::Logger& logger{GlobalLogger()};
    logger.StartLogging();
    // The callback captures this and the logger outlives the fixture, so TearDown has to delete it
    // through the iterator kept here. A line logged later would otherwise be appended to a
    // destroyed vector.
    m_callback = logger.PushBackCallback([this](const std::string& line) { m_lines.push_back(line); });
}

void WalletFixture::TearDown()
{
    GlobalLogger().DeleteCallback(m_callback);
}

std::unique_ptr<CWallet> WalletFixture::OpenWallet(const std::string& name)
{
    // Nothing is loaded here: the caller runs LoadWallet, directly or through a set-up helper,
    // when it needs the stored records.
    auto wallet{std::make_unique<CWallet>(m_chain, name, MakeSQLiteWallet(m_dir / PathFromUtf8String(name)))};
    // A short look-ahead keeps the derivations of the tests cheap.
    wallet->m_keypool_target = KEYPOOL_TARGET;
    return wallet;
}

std::unique_ptr<CWallet> WalletFixture::PythonWallet(const std::string& case_name)
{
    const fs::path dir{m_dir / PathFromUtf8String(case_name)};
    // The directory must exist before the model writes into it. It is the path OpenWallet derives
    // from the same name, so the wallet opened next finds this file.
    fs::create_directories(dir);
    WalletFiles({"write", case_name, PathToUtf8String(dir / "wallet.dat")});
    return OpenWallet(case_name);
}

std::unique_ptr<CWallet> WalletFixture::LoadPythonCase(const PythonLoadCase& c)
{
    // Lines of earlier loads are dropped, so the search below matches just what this load wrote.
    m_lines.clear();
    auto wallet{PythonWallet(c.name)};
    EXPECT_EQ(wallet->LoadWallet(), c.result) << c.name;
    if (!c.log.empty()) {
        EXPECT_FALSE(LinesWith("[" + c.name + "] " + c.log).empty()) << c.name;
    }
    return wallet;
}

std::unique_ptr<CWallet> WalletFixture::MakeDescriptorWallet(const std::string& name)
{
    auto wallet{OpenWallet(name)};
    SetupTestDescriptors(*wallet);
    return wallet;
}

std::unique_ptr<CWallet> WalletFixture::MakeMockDescriptorWallet(const std::string& name, MockableDatabase*& db)
{
    auto owned{std::make_unique<MockableDatabase>()};
    // The raw pointer is taken before ownership moves into the wallet. It is valid as long as that
    // wallet lives, so a test must not use it after destroying the wallet.
    db = owned.get();
    auto wallet{std::make_unique<CWallet>(m_chain, name, std::move(owned))};
    wallet->m_keypool_target = KEYPOOL_TARGET;
    SetupTestDescriptors(*wallet);
    return wallet;
}

std::unique_ptr<CWallet> WalletFixture::MakeRewriteRefusingWallet(const std::string& name, DatabaseFileFormat format,
                                                                  RewriteRefusingDatabase*& db)
{
    auto owned{std::make_unique<RewriteRefusingDatabase>(OpenWalletFormat(m_dir / PathFromUtf8String(name), format))};
    db = owned.get();
    auto wallet{std::make_unique<CWallet>(m_chain, name, std::move(owned))};
    wallet->m_keypool_target = KEYPOOL_TARGET;
    SetupTestDescriptors(*wallet);
    return wallet;
}

std::vector<std::pair<std::string, DatabaseFileFormat>> WritableDatabaseFormats()
{
    std::vector<std::pair<std::string, DatabaseFileFormat>> formats{{"sqlite", DatabaseFileFormat::Sqlite}};
#ifdef USE_BDB
    formats.emplace_back("bdb", DatabaseFileFormat::Berkeley);
#endif
    return formats;
}

void SetupTestDescriptors(CWallet& wallet)
{
    EXPECT_EQ(wallet.LoadWallet(), WalletLoadResult::RESULT_OK);
    // The flag has to be set before the managers are made, because a wallet without it refuses
    // descriptors.
    wallet.InitWalletFlags(WALLET_FLAG_DESCRIPTORS);
    ExtendedPrivateKey master;
    // The temporary seed vector lives until the end of this statement, so the span is valid during
    // the call but must not be kept.
    master.SetFromSeed(std::span<const unsigned char>{TestSeed()});
    LOCK(wallet.m_wallet_mutex);
    EXPECT_TRUE(RunWithinTxn(wallet.GetWalletDatabase(), "setup descriptors", [&](WalletBatch& batch) {
        wallet.SetupDescriptorKeyManagersFromMasterKey(batch, master);
        return true;
    }));
}

void SetupTestLegacyKeys(CWallet& wallet)
{
    EXPECT_EQ(wallet.LoadWallet(), WalletLoadResult::RESULT_OK);
    LOCK(wallet.m_wallet_mutex);
    wallet.RaiseMinVersion(WALLET_VERSION_LATEST, nullptr);
    wallet.InitWalletFlags(0);
    wallet.SetupLegacyKeyManager();
    LegacyScriptPubKeyMan* legacy{wallet.GetLegacyKeyManager()};
    EXPECT_NE(legacy, nullptr);
    // EXPECT_NE does not leave the function, so the pointer is tested again before it is used.
    if (legacy) {
        EXPECT_TRUE(legacy->SetupKeyGeneration());
    }
}

std::unique_ptr<CWallet> WalletFixture::MakeLegacyWallet(const std::string& name)
{
    auto wallet{OpenWallet(name)};
    SetupTestLegacyKeys(*wallet);
    return wallet;
}

std::unique_ptr<CWallet> WalletFixture::Reload(std::unique_ptr<CWallet> wallet, WalletLoadResult expected)
{
    const std::string name{wallet->GetName()};
    // The name is copied first because it belongs to the wallet. The old object is destroyed
    // before the file is opened again, so the load sees what reached the file.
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
    // The lock time is part of the txid, so callers vary it to get distinct transactions with the
    // same input and output.
    tx.nLockTime = lock_time;
    return MakeTransactionRef(std::move(tx));
}

bool EncryptWithFailingWrite(CWallet& wallet, MockableDatabase& db, int fail_at)
{
    int writes{0};
    // Counting starts at 1, so a fail_at of 1 refuses the first write. Later writes pass again,
    // and a number above the count of writes refuses none.
    db.m_fail_write = [&](const MockableDatabase::Bytes&) { return ++writes == fail_at; };
    const bool ok{wallet.EncryptWithPassphrase("pw")};
    // The filter above refers to the locals of this function, so it has to be replaced before the
    // function returns.
    db.m_fail_write = [](const MockableDatabase::Bytes&) { return false; };
    return ok;
}

WalletKeys KeysOf(const CWallet& wallet)
{
    WalletKeys keys;
    LOCK(wallet.m_wallet_mutex);
    if (const LegacyScriptPubKeyMan* legacy{wallet.GetLegacyKeyManager()}) {
        for (const CKeyID& id : legacy->ListKeyIds()) keys.ids.insert(id.ToString());
        keys.source = legacy->GetActiveHDChain().seed_id.ToString();
    } else {
        for (ScriptPubKeyMan* spkm : wallet.GetAllKeyManagers()) keys.ids.insert(spkm->KeyManagerId().ToString());
        // The active receiving bech32 manager is dereferenced directly, so a descriptor wallet
        // passed here must have one.
        keys.source = wallet.GetActiveKeyManager(OutputType::BECH32, false)->KeyManagerId().ToString();
    }
    return keys;
}

void ExpectDerivesNewKeys(CWallet& wallet, const std::string& where)
{
    LOCK(wallet.m_wallet_mutex);
    for (ScriptPubKeyMan* spkm : wallet.GetActiveKeyManagers()) {
        EXPECT_TRUE(spkm->HasPrivateKeys()) << where;
        // With a target of 10 the manager is asked for 13 keys, so a full pool of 10 is not enough
        // and new keys must be derived.
        EXPECT_TRUE(spkm->TopUpKeys(static_cast<unsigned int>(wallet.m_keypool_target) + 3)) << where;
    }
    EXPECT_TRUE(wallet.NewReceivingDestination(OutputType::BECH32, "")) << where;
}

} // namespace wallet
