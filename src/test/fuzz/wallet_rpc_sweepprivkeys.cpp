// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// sweepprivkeys with its options from outside, on a regtest chain of a few blocks whose coinbases pay
// the scripts of two fixed keys (one compressed, one not), with a wallet reached through the node's
// wallet loader. The input may name those keys, so that the call goes through the script sets, the
// pool and coins-database walk, the signing and fee loop, up to the pool's refusal of the immature
// coins; nothing is stored. Each call ends with a reply or one JSON-RPC error object.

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
#include <test/fuzz/fuzz_scratch.h>
#include <test/fuzz/rpc_call.h>
#include <txmempool.h>
#include <univalue.h>
#include <util/chaintype.h>
#include <util/check.h>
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
    std::vector<std::unique_ptr<interfaces::Wallet>> listLoadedWallets() override { return {}; }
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

struct Setup {
    EllipticCurveContext ecc;
    const bool regtest{(SelectChainParams(ChainKind::REGTEST), true)};
    std::unique_ptr<ChainmanFixture> fixture;
    node::NodeContext node;
    TestChain chain;
    WalletContext context;
    std::unique_ptr<ContextLoader> loader;
    std::vector<std::string> wifs;

    Setup()
    {
        bilingual_str error;
        node.mempool = std::make_unique<CTxMemPool>(kernel::MemPoolOptions{}, error);
        fixture = std::make_unique<ChainmanFixture>(CurrentChainParams(), FuzzScratchDir("sweepprivkeys_"));
        // The context only borrows the fixture's manager.
        node.chainman.reset(&fixture->chainman);
        const CKey compressed{FixedKey(0x11, true)};
        const CKey uncompressed{FixedKey(0x22, false)};
        wifs = {EncodeWifPrivateKey(compressed), EncodeWifPrivateKey(uncompressed)};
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

        context.chain = &chain;
        context.args = &g_process_args;
        auto wallet{std::make_unique<CWallet>(&chain, "sweep",
                                              PlainWalletStorage::OpenSQLite(FuzzScratch::MakeDir("sweep_wallet_")))};
        wallet->m_keypool_target = 3;
        assert(wallet->LoadWallet() == WalletLoadResult::RESULT_OK);
        wallet->InitWalletFlags(WALLET_FLAG_DESCRIPTORS);
        WITH_LOCK(wallet->m_wallet_mutex, wallet->SetupDescriptorScriptPubKeyMans());
        AddWalletToContext(context, MakeSharedWallet(std::move(wallet)));
        loader = std::make_unique<ContextLoader>(context);
        node.wallet_loader = loader.get();
    }
    ~Setup()
    {
        node.wallet_loader = nullptr;
        (void)node.chainman.release();
    }
};

} // namespace

// Input: a byte choosing which of the fixed keys join the "privkeys" array (when the input gives one),
// then the options object as JSON.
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

    JSONRPCRequest request;
    request.method = "sweepprivkeys";
    request.params = params;
    request.wallet_restriction.clear(); // an unrestricted caller
    request.context = &setup.node;
    RunFuzzedActor(SweepPrivKeysCommand(), request);
    return 0;
}
