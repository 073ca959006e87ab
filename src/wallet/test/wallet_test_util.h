// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_TEST_WALLET_TEST_UTIL_H
#define VESSARO_WALLET_TEST_WALLET_TEST_UTIL_H

#include <key.h>
#include <logging.h>
#include <primitives/transaction.h>
#include <test/lib/scoped_chain.h>
#include <test/lib/scratch_dir.h>
#include <util/time.h>
#include <wallet/test/spend_chain.h>
#include <wallet/wallet.h>

#include <gtest/gtest.h>

#include <array>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace wallet {

class MockableDatabase;
class RewriteRefusingDatabase;

/** The database formats of this build that a wallet writes, each with its format name. */
std::vector<std::pair<std::string, DatabaseFileFormat>> WritableDatabaseFormats();

/** The seed the test model test/models/hd_wallet.py derives from: bytes 1 to 32. */
std::vector<unsigned char> TestSeed();

/** Loads the empty `wallet` and gives it the default descriptors of the test seed. */
void SetupTestDescriptors(CWallet& wallet);
/** Loads the empty `wallet` and makes it an HD legacy wallet, as first-run set-up does. */
void SetupTestLegacyKeys(CWallet& wallet);

/** The first two addresses of each default descriptor of the test seed (type, internal). */
extern const std::map<std::pair<OutputType, bool>, std::array<std::string, 2>> PYTHON_ADDRESSES;

/** Appends to `free`, at each passphrase stretching of `wallet`, whether another thread could take
 *  the wallet lock then. `free` must outlive the wallet's use of the probe. */
void ProbeWalletLockWhileStretching(CWallet& wallet, std::vector<bool>& free);

/** Scripts each key manager of the tests derives ahead. */
constexpr int64_t KEYPOOL_TARGET{10};

/** Runs the Python wallet-file model test/models/wallet_files.py with `args`; its standard output. */
std::string WalletFiles(const std::vector<std::string>& args);

/** A Python-made wallet case, the load result it must give and a log text it must write. */
struct PythonLoadCase {
    std::string name;
    WalletLoadResult result;
    std::string log;
};

/** A wallet on a scratch SQLite file, with the log lines written while the fixture lives. */
class WalletFixture : public testing::Test
{
protected:
    // Wallet files carry the selected network's message start.
    const ScopedChain m_regtest{ChainKind::REGTEST};
    void SetUp() override;
    void TearDown() override;

    /** A new wallet object on the file `name` in the scratch directory (created when missing). */
    std::unique_ptr<CWallet> OpenWallet(const std::string& name = "w1");
    /** A new HD legacy wallet, as first-run set-up makes it. */
    std::unique_ptr<CWallet> MakeLegacyWallet(const std::string& name = "legacy");
    /** A descriptor wallet whose eight managers derive from the test seed. */
    std::unique_ptr<CWallet> MakeDescriptorWallet(const std::string& name = "w1");
    /** MakeDescriptorWallet on an in-memory database whose refusals the test sets through `db`. */
    std::unique_ptr<CWallet> MakeMockDescriptorWallet(const std::string& name, MockableDatabase*& db);
    /** MakeDescriptorWallet on a new file of `format` whose rewrites the test refuses through `db`. */
    std::unique_ptr<CWallet> MakeRewriteRefusingWallet(const std::string& name, DatabaseFileFormat format,
                                                       RewriteRefusingDatabase*& db);
    /** The Python case written into the wallet directory of its own name, not loaded yet. */
    std::unique_ptr<CWallet> PythonWallet(const std::string& case_name);
    /** Loads the Python case `c.name` into a fresh log: the result must be `c.result`, and a log line
     *  must carry `c.log` when it is not empty. Returns the wallet, still open. */
    std::unique_ptr<CWallet> LoadPythonCase(const PythonLoadCase& c);
    /** Closes and reopens the wallet and loads it; the result must be `expected`. */
    std::unique_ptr<CWallet> Reload(std::unique_ptr<CWallet> wallet, WalletLoadResult expected = WalletLoadResult::RESULT_OK);
    /** Log lines that contain `needle`, in order. */
    std::vector<std::string> LinesWith(const std::string& needle) const;

    ScratchDir m_dir{"vessaro_wallet_"};
    /** The chain new wallets attach to; none by default. */
    interfaces::Chain* m_chain{nullptr};
    std::vector<std::string> m_lines;

private:
    std::list<VXLog::Logger::Callback>::iterator m_callback;
};

/** A wallet fixture on a scripted chain, with the clock mocked while a test runs. */
class SpendChainWalletFixture : public WalletFixture
{
protected:
    void TearDown() override
    {
        SetMockTime(0);
        WalletFixture::TearDown();
    }
    /** Mocks the clock to `now`, dates the tip block `tip_hash` to it and attaches the chain; then
     *  makes `wallet` with `make` and sets it at height `tip`. */
    template <typename Make>
    void StartAtTip(int tip, const uint256& tip_hash, int64_t now, Make make)
    {
        SetMockTime(now);
        chain.block_times[tip_hash] = now;
        m_chain = &chain;
        wallet = make();
        LOCK(wallet->m_wallet_mutex);
        wallet->SetLastBlockProcessed(tip, tip_hash);
    }

    SpendChain chain;
    std::unique_ptr<CWallet> wallet;
};

/** Encrypts the wallet with the passphrase "pw" while the `fail_at`-th write to `db` from now on
 *  fails; whether the encryption succeeded. Writes succeed again afterwards. */
bool EncryptWithFailingWrite(CWallet& wallet, MockableDatabase& db, int fail_at);

/** What must outlive a command that stops half-way: the wallet's keys (legacy) or key managers
 *  (descriptors), and what its new addresses come from (the active chain's seed, the active
 *  receiving manager). */
struct WalletKeys {
    std::set<std::string> ids;
    std::string source;
    bool operator==(const WalletKeys&) const = default;
};
WalletKeys KeysOf(const CWallet& wallet);

/** Every active key manager of the (unlocked) wallet holds its private keys and derives keys past
 *  its pool, which needs the seed, and the wallet hands out a new address. */
void ExpectDerivesNewKeys(CWallet& wallet, const std::string& where);

/** A transaction spending `prevout` into one output of `value` paying `script`. */
CTransactionRef MakeSpend(const COutPoint& prevout, const CScript& script, CAmount value, uint32_t lock_time = 0);

} // namespace wallet

#endif // VESSARO_WALLET_TEST_WALLET_TEST_UTIL_H
