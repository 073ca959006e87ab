// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// sweepprivkeys with its options from outside, on a regtest chain of a few blocks whose coinbases pay
// the scripts of two fixed keys (one compressed, one not), with a wallet reached through the node's
// wallet loader, and a pool paying a third key. The input may name those keys, so that the call goes
// through the script sets, the pool and coins-database walk, the signing and fee loop, up to the
// pool's refusal of the immature coins or its acceptance of the sweep of the unconfirmed payment.
// Every input starts from the same pool and wallet. Each call ends with a reply or one JSON-RPC error
// object.

#include <addresstype.h>
#include <chainparams.h>
#include <common/args.h>
#include <consensus/validation.h>
#include <interfaces/wallet.h>
#include <interfaces/wallet_loader.h>
#include <kernel/mempool_options.h>
#include <key.h>
#include <key_io.h>
#include <node/context.h>
#include <node/miner.h>
#include <rpc/mining.h>
#include <rpc/request.h>
#include <rpc/server.h>
#include <script/script.h>
#include <sync.h>
#include <test/fuzz/chainman_fixture.h>
#include <test/fuzz/fuzz_input_dir.h>
#include <test/fuzz/fuzz_scratch.h>
#include <test/fuzz/rpc_call.h>
#include <test/lib/pool_entry.h>
#include <txmempool.h>
#include <univalue.h>
#include <util/chaintype.h>
#include <util/check.h>
#include <util/time.h>
#include <util/translation.h>
#include <validation.h>
#include <wallet/context.h>
#include <wallet/rpc/spend.h>
#include <wallet/test/plain_storage.h>
#include <wallet/test/test_chain.h>
#include <wallet/wallet.h>

#include <array>
#include <cassert>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace wallet;

/** The node's wallet loader as far as sweepprivkeys uses it: the context its calls run in. */
class ContextLoader : public interfaces::WalletLoader
{
public:
    explicit ContextLoader(WalletContext& context) : m_context{context} {}
    util::Result<std::unique_ptr<interfaces::Wallet>> createWalletByName(const std::string&, const SecureString&,
                                                                         uint64_t, std::vector<bilingual_str>&) override
    {
        return util::Error{Untranslated("unused")};
    }
    util::Result<std::unique_ptr<interfaces::Wallet>> loadWalletByName(const std::string&,
                                                                       std::vector<bilingual_str>&) override
    {
        return util::Error{Untranslated("unused")};
    }
    std::string walletDirectory() override { return {}; }
    util::Result<std::unique_ptr<interfaces::Wallet>> restoreWalletFromBackup(const fs::path&, const std::string&,
                                                                              std::vector<bilingual_str>&) override
    {
        return util::Error{Untranslated("unused")};
    }
    util::Result<interfaces::WalletMigrationView> migrateLegacyWallet(const std::string&, const SecureString&) override
    {
        return util::Error{Untranslated("unused")};
    }
    bool isWalletEncrypted(const std::string&) override { return false; }
    std::vector<std::pair<std::string, std::string>> listWalletDatabases() override { return {}; }
    std::optional<std::string> loadedWalletNameOfFile(const std::string&) override { return std::nullopt; }
    std::vector<std::unique_ptr<interfaces::Wallet>> listLoadedWallets() override { return {}; }
    void unloadWalletByName(const std::string&) override {}
    std::unique_ptr<interfaces::Handler> subscribeWalletLoaded(LoadWalletFn) override { return {}; }
    WalletContext* walletContext() override { return &m_context; }
    void setRequestContext(std::any& context) override { context = &m_context; }
    void registerRpcs() override {}
    bool verifyWallets() override { return true; }
    bool loadWallets() override { return true; }
    void startWallets(CScheduler&) override {}
    void flushWallets() override {}
    void stopWallets() override {}
    void setMockClock(int64_t) override {}
    void schedulerMockForward(std::chrono::seconds) override {}

private:
    WalletContext& m_context;
};

CKey FixedKey(unsigned char byte, bool compressed)
{
    std::array<unsigned char, 32> secret{};
    secret.fill(byte);
    CKey key;
    key.Set(secret, compressed);
    assert(key.IsValid());
    return key;
}

/** The pool's unconfirmed payment to the third key: mature at once, so a sweep of it is accepted. */
CTransactionRef PoolPayment(const CKey& key)
{
    CMutableTransaction tx;
    tx.vin.emplace_back(COutPoint{Txid::FromUint256(uint256::FromByte(0x5e)), 0});
    tx.vout.emplace_back(10'000'000, DestinationToScript(WitnessV0KeyHash{key.DerivePublicKey().GetKeyId()}));
    tx.vout.emplace_back(20'000'000, DestinationToScript(PKHash{key.DerivePublicKey()}));
    return MakeTransactionRef(std::move(tx));
}

struct Setup {
    EllipticCurveContext ecc;
    const bool regtest{(SelectChainParams(ChainKind::REGTEST), true)};
    std::unique_ptr<ChainmanFixture> fixture;
    node::NodeContext node;
    TestChain chain;
    WalletContext context;
    std::unique_ptr<ContextLoader> loader;
    std::vector<std::string> wifs;
    CTransactionRef pool_payment;
    /** The wallet's files as made, closed: every input sweeps into a fresh copy. */
    const fs::path wallet_dir{FuzzScratch::MakeDir("sweep_wallet_")};

    Setup()
    {
        fixture = std::make_unique<ChainmanFixture>(CurrentChainParams(), FuzzScratchDir("sweepprivkeys_"));
        // The context only borrows the fixture's manager.
        node.chainman.reset(&fixture->chainman);
        const CKey compressed{FixedKey(0x11, true)};
        const CKey uncompressed{FixedKey(0x22, false)};
        const CKey unconfirmed{FixedKey(0x33, true)};
        wifs = {EncodeWifPrivateKey(compressed), EncodeWifPrivateKey(uncompressed), EncodeWifPrivateKey(unconfirmed)};
        const std::vector<CScript> scripts{
            DestinationToScript(WitnessV0KeyHash{compressed.DerivePublicKey().GetKeyId()}),
            DestinationToScript(PKHash{compressed.DerivePublicKey()}),
            DestinationToScript(PubKeyDestination{uncompressed.DerivePublicKey()}),
            DestinationToScript(PKHash{uncompressed.DerivePublicKey()}),
        };
        for (const CScript& script : scripts) {
            node::BlockAssembler::Options options;
            options.coinbase_output_script = script;
            node::BlockAssembler assembler{fixture->Active(), nullptr, options};
            uint64_t tries{1'000'000};
            std::shared_ptr<const CBlock> block;
            assert(MineOneBlock(fixture->chainman, CBlock{assembler.CreateNewBlock()->block}, tries, block, true));
        }
        pool_payment = PoolPayment(unconfirmed);

        context.chain = &chain;
        context.args = &g_process_args;
        auto wallet{std::make_unique<CWallet>(&chain, "sweep", PlainWalletStorage::OpenSQLite(wallet_dir))};
        wallet->m_keypool_target = 3;
        assert(wallet->LoadWallet() == WalletLoadResult::RESULT_OK);
        wallet->InitWalletFlags(WALLET_FLAG_DESCRIPTORS);
        WITH_LOCK(wallet->m_wallet_mutex, wallet->SetupDescriptorScriptPubKeyMans());
        loader = std::make_unique<ContextLoader>(context);
        node.wallet_loader = loader.get();
    }
    ~Setup()
    {
        node.wallet_loader = nullptr;
        (void)node.chainman.release();
    }
};

/**
 * What one input sweeps with: a fresh pool holding only the payment to the third key, and a fresh
 * copy of the wallet. A sweep that succeeds leaves its transaction in the pool and keeps a key and a
 * label in the wallet; shared by all inputs, both would grow, and the next sweep would find the
 * payment already spent.
 */
class InputState
{
public:
    InputState(Setup& setup, bool fallback_fee) : m_setup{setup}
    {
        bilingual_str error;
        setup.node.mempool = std::make_unique<CTxMemPool>(kernel::MemPoolOptions{}, error);
        test::AddToPoolUnchecked(*setup.node.mempool, setup.fixture->Active(), setup.pool_payment, /*fee=*/1'000,
                                 WITH_LOCK(cs_main, return setup.fixture->Active().m_chain.Height()),
                                 NodeTimeSeconds());
        std::filesystem::copy(setup.wallet_dir, m_dir.Path(), std::filesystem::copy_options::recursive);
        auto wallet{std::make_unique<CWallet>(&setup.chain, "sweep", PlainWalletStorage::OpenSQLite(m_dir.Path()))};
        wallet->m_keypool_target = 3;
        // The chain has no fee estimates: without a fallback rate (-fallbackfee) the sweep pays none.
        if (fallback_fee) wallet->m_fallbackfee = CFeeRate{2'000};
        assert(wallet->LoadWallet() == WalletLoadResult::RESULT_OK);
        AddWalletToContext(setup.context, MakeSharedWallet(std::move(wallet)));
    }
    ~InputState()
    {
        {
            // The context holds the only reference: the wallet is gone before its files are.
            LOCK(m_setup.context.wallets_lock);
            m_setup.context.wallets.clear();
        }
        m_setup.node.mempool.reset();
    }
    InputState(const InputState&) = delete;
    InputState& operator=(const InputState&) = delete;

private:
    Setup& m_setup;
    const FuzzInputDir m_dir{"sweep_input_"};
};

} // namespace

// Input: a byte choosing which of the fixed keys join the "privkeys" array (when the input gives one)
// and, with its top bit, a wallet without a fallback fee rate; then the options object as JSON.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Setup setup;
    if (size < 1) return 0;
    const uint8_t keys{data[0]};
    UniValue options;
    if (!options.read(std::string{reinterpret_cast<const char*>(data + 1), size - 1})) return 0;
    if (options.isObject() && options.exists("privkeys") && options["privkeys"].isArray()) {
        UniValue privkeys{options["privkeys"]};
        for (size_t n = 0; n < setup.wifs.size(); ++n) {
            if (keys & (1 << n)) privkeys.push_back(setup.wifs[n]);
        }
        options.pushKV("privkeys", privkeys);
    }
    UniValue params{UniValue::VARR};
    params.push_back(options);

    const InputState state{setup, (keys & 0x80) == 0};
    JSONRPCRequest request;
    request.method = "sweepprivkeys";
    request.params = params;
    request.wallet_restriction.clear(); // an unrestricted caller
    request.context = &setup.node;
    RunFuzzedActor(SweepPrivKeysCommand(), request);
    return 0;
}
