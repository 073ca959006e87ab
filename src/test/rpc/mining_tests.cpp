// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <rpc/mining.h>

#include <addresstype.h>
#include <chain.h>
#include <chainparams.h>
#include <consensus/merkle.h>
#include <crypto/hex_base.h>
#include <interfaces/mining.h>
#include <key_io.h>
#include <node/context.h>
#include <node/miner.h>
#include <node/mining.h>
#include <node/warnings.h>
#include <pow.h>
#include <pubkey.h>
#include <rpc/blockchain.h>
#include <rpc/server.h>
#include <rpc/server_util.h>
#include <serialize.h>
#include <streams.h>
#include <test/lib/chain_builder.h>
#include <test/lib/hex.h>
#include <test/lib/scoped_chain.h>
#include <test/rpc/node_rpc_caller.h>
#include <test/rpc/rpc_test_util.h>
#include <txmempool.h>
#include <util/time.h>
#include <validation.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using test::ChainBuilder;

namespace {

//! The secp256k1 generator point, compressed and uncompressed (SEC 2).
const std::string G_COMPRESSED{"0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"};
// The 04 form repeats the X coordinate of the compressed key and appends the 32-byte Y coordinate:
// both strings name one point, yet their hashes differ.
const std::string G_UNCOMPRESSED{"0479be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
                                 "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8"};
//! HASH160 of those keys (Python hashlib: ripemd160 of sha256).
const std::string G_COMPRESSED_HASH160{"751e76e8199196d454941c45d1b3a323f1433bd6"};
const std::string G_UNCOMPRESSED_HASH160{"91b24bf9f5288532960ac687abb035127b1d28a5"};

std::string ScriptHex(const CScript& s) { return HexStrOf(std::span<const unsigned char>{s.data(), s.size()}); }

/** A node context with a chain, a pool, the mining interface and a tip record that tests move. */
class MiningRpc : public ::testing::Test, protected NodeRpcCaller
{
protected:
    // Declared ahead of the chain member: members are built in order of declaration and destroyed
    // in reverse, so regtest is selected before the chain is built and stays selected until it is
    // gone.
    const ScopedChain m_selected_chain{ChainKind::REGTEST};
    MiningRpc()
    {
        EndRPCWarmup();
        RegisterBlockchainRPCs(table);
        RegisterMiningRPCs(table);
        bilingual_str error;
        node.mempool = std::make_unique<CTxMemPool>(kernel::MemPoolOptions{}, error);
        // The pointer is borrowed from the chain builder. The destructor has to release it, or the
        // chain manager would be deleted through node as well.
        node.chainman.reset(&chain.Chainman());
        node.warnings = std::make_unique<node::Warnings>();
        node.args = &args;
        // The tip signal lends the interface this fixture's mutex, condition variable and a reader
        // of recorded_tip, so the tests decide when waiters hear of a tip. The reader takes no
        // lock itself, and the annotation keeps the thread safety analysis from rejecting that.
        node.mining = node::MakeMining(node::MiningContext{
            .chainman = chain.Chainman(),
            .mempool = node.mempool.get(),
            .args = &args,
            .signals = nullptr,
            .tip = node::TipSignal{tip_mutex, tip_changed, [this]() NO_THREAD_SAFETY_ANALYSIS { return recorded_tip; }},
        });
        // Records the genesis block; until this call the reader would hand out an empty optional.
        RecordTip();
        LOCK(cs_main);
        // These figures are global to the process: a template made by an earlier test would
        // otherwise show up in MiningInfoBeforeAndAfterATemplate.
        node::g_last_block_stats = {};
    }
    ~MiningRpc() override
    {
        // The interface refers to chain, args and the tip members, which are destroyed before the
        // base class that holds node, so it has to go first.
        node.mining.reset();
        (void)node.chainman.release();
    }

    /** What the node's tip notifications do on a new tip. */
    void RecordTip()
    {
        // cs_main is given back at the end of this expression, so it is not held by this function
        // when tip_mutex is taken below.
        const uint256 hash{WITH_LOCK(cs_main, return chain.Chainman().ActiveTip()->GetBlockHash())};
        {
            LOCK(tip_mutex);
            recorded_tip = hash;
        }
        // Notified after the change was made under the mutex: a waiter that checks under tip_mutex
        // either sees the new hash or is already asleep and gets woken. All are woken because
        // several may wait at once, as in TipWaitCommands.
        tip_changed.notify_all();
    }

    // Pay-to-witness-key-hash address of the compressed key; a block mined to it carries the
    // script 0014 followed by G_COMPRESSED_HASH160.
    std::string Address()
    {
        const CPubKey key{HexBytes(G_COMPRESSED)};
        return DestinationToAddressForChain(WitnessV0KeyHash{key.GetKeyId()}, chain.Params());
    }
    /** A template's block with its merkle root set, the nonce moved to the first that does (or does not) meet the target. */
    CBlock BlockStartingAt(bool meets)
    {
        auto block_template{node.mining->createNewBlock({})};
        // The ASSERT macros of GoogleTest need a function returning void, so a missing template is
        // thrown and fails the test that way.
        if (!block_template) throw std::runtime_error("no template");
        CBlock block{block_template->getBlock()};
        // The header hash covers the merkle root, so it has to be final before the nonce search;
        // setting it later would void the nonce found. At the regtest target about half of all
        // hashes qualify, so both kinds of search end after a few steps.
        block.hashMerkleRoot = BlockTxMerkleRoot(block);
        while (CheckProofOfWork(block.GetHash(), block.nBits, chain.Params().GetConsensus()) != meets) ++block.nNonce;
        return block;
    }

    ChainBuilder chain;
    ArgsManager args;
    // Guards recorded_tip and serves the waits on tip_changed. Whoever changes what a waiter
    // checks takes this mutex before notifying.
    Mutex tip_mutex;
    std::condition_variable_any tip_changed;
    std::optional<uint256> recorded_tip GUARDED_BY(tip_mutex);
};

} // namespace

// The return value and out answer different questions. True comes with a block, or without one
// when the nonces ran out; false means that the budget was spent or the node is shutting down. The
// last argument asks for the found block to be submitted.
TEST_F(MiningRpc, MineOneBlockBudget)
{
    std::shared_ptr<const CBlock> out;
    uint64_t budget{0};
    CBlock block{BlockStartingAt(true)};
    block.hashMerkleRoot.SetNull();
    // A budget of 0 stops the call before any nonce is paid for, and the unsigned counter must not
    // wrap below zero.
    EXPECT_FALSE(MineOneBlock(chain.Chainman(), CBlock{block}, budget, out, false));
    EXPECT_EQ(budget, 0u);
    EXPECT_EQ(out, nullptr);

    // The first nonce meets the target: the success costs nothing.
    budget = 1;
    const CBlock hit{BlockStartingAt(true)};
    // A copy goes in, so hit keeps its header for the hash comparison below.
    EXPECT_TRUE(MineOneBlock(chain.Chainman(), CBlock{hit}, budget, out, false));
    EXPECT_EQ(budget, 1u);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->GetHash(), hit.GetHash());
    // As the height stays 0, the templates made further down still build on the genesis block.
    EXPECT_EQ(WITH_LOCK(cs_main, return chain.Chainman().ActiveHeight()), 0) << "not submitted";

    // The first nonce misses: the one unit is spent and the next nonce is not tried.
    const CBlock miss{BlockStartingAt(false)};
    budget = 1;
    EXPECT_FALSE(MineOneBlock(chain.Chainman(), CBlock{miss}, budget, out, false));
    EXPECT_EQ(budget, 0u);
    // out still held the block of the previous success, so null here shows that a call without a
    // result clears it.
    EXPECT_EQ(out, nullptr);

    // The last nonce of the range is never tried: starting there ends at once without a block.
    CBlock end{BlockStartingAt(true)};
    end.nNonce = 0xffffffff;
    budget = 5;
    EXPECT_TRUE(MineOneBlock(chain.Chainman(), std::move(end), budget, out, false));
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(budget, 5u);

    // Shutdown: no block, even when the first nonce would do.
    CBlock found{BlockStartingAt(true)};
    ASSERT_TRUE(chain.Interrupt().Trigger());
    budget = 5;
    // Submission is asked for here, and the interrupt still wins: neither the budget of 5 nor a
    // fitting nonce yields a block.
    EXPECT_FALSE(MineOneBlock(chain.Chainman(), std::move(found), budget, out, true));
    EXPECT_EQ(out, nullptr);
    ASSERT_TRUE(chain.Interrupt().Reset());
}

TEST_F(MiningRpc, GenerateToAddress)
{
    const std::string address{Address()};
    // A count of zero or less is an empty success, not an error.
    EXPECT_EQ(Outcome("generatetoaddress", "[0, \"" + address + "\"]"), "ok:[]");
    EXPECT_EQ(Outcome("generatetoaddress", "[-1, \"" + address + "\"]"), "ok:[]");
    // A third argument of 0 leaves no budget to mine with, so two blocks asked for give none.
    EXPECT_EQ(Outcome("generatetoaddress", "[2, \"" + address + "\", 0]"), "ok:[]");
    EXPECT_EQ(Outcome("generatetoaddress", "[1, \"notanaddress\"]"), Error(-5, "Error: Invalid address"));

    const UniValue hashes{Call("generatetoaddress", "[3, \"" + address + "\"]")};
    ASSERT_EQ(hashes.size(), 3u);
    // Exactly 3 also shows that none of the four calls above added a block.
    EXPECT_EQ(Outcome("getblockcount"), "ok:3");
    for (size_t i = 0; i < 3; ++i) {
        // The hashes come in mining order: hashes[0] is the block at height 1, hashes[2] the one
        // at height 3.
        EXPECT_EQ(Call("getblockhash", tinyformat::formatString("[%d]", i + 1)).get_str(), hashes[i].get_str());
    }
    const UniValue block{Call("getblock", "[\"" + hashes[2].get_str() + "\", 2]")};
    // The first output of the coinbase carries the address's script: version 0 and a push of 20
    // (0x14) bytes, then the key hash.
    EXPECT_EQ(block["tx"][0]["vout"][0]["scriptPubKey"]["hex"].get_str(), "0014" + G_COMPRESSED_HASH160);
    // A negative budget is taken as a huge one.
    EXPECT_EQ(Call("generatetoaddress", "[1, \"" + address + "\", -1]").size(), 1u);
}

TEST_F(MiningRpc, DescriptorScripts)
{
    // combo() stands for several scripts, of which one is chosen: the witness form for a
    // compressed key. Witness scripts do not allow uncompressed keys, so that key falls back to
    // pay-to-pubkey-hash, 76a914 and 88ac around its hash.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"raw(51)", "51"},
        {"combo(" + G_COMPRESSED + ")", "0014" + G_COMPRESSED_HASH160},
        {"combo(" + G_UNCOMPRESSED + ")", "76a914" + G_UNCOMPRESSED_HASH160 + "88ac"},
        {"pkh(" + G_COMPRESSED + ")", "76a914" + G_COMPRESSED_HASH160 + "88ac"},
    };
    for (const auto& [desc, script_hex] : cases) {
        CScript script;
        std::string error;
        ASSERT_TRUE(getScriptFromDescriptor(desc, script, error)) << desc << ": " << error;
        EXPECT_EQ(ScriptHex(script), script_hex) << desc;
    }
    // Filled beforehand with a script that none of the descriptors gives, so that a write on
    // failure would show.
    CScript script{CScript() << OP_0};
    std::string error;
    EXPECT_FALSE(getScriptFromDescriptor("raw(51)#aaaaaaaa", script, error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(ScriptHex(script), "00") << "untouched on failure";

    // The command passes on the parser's own message, the one the direct call above left in error.
    EXPECT_EQ(Outcome("generatetodescriptor", "[1, \"raw(51)#aaaaaaaa\"]"), Error(-5, error));
    // Unlike generatetoaddress, which accepts -1 as a budget, this command refuses a negative one.
    EXPECT_EQ(Outcome("generatetodescriptor", "[1, \"raw(51)\", -1]"), Error(-1, "JSON integer out of range"));

    // Descriptor texts are bounded before parsing: a long one is refused, one just within the bound is mined to.
    // raw() of a script of OP_5s, in 5 + 2 * bytes characters.
    const auto raw_of_bytes = [](size_t bytes) { return "raw(" + std::string(2 * bytes, '5') + ")"; };
    // The lengths follow from the wrappers: raw() adds 5 characters, so 4998 bytes give 5 + 9996 =
    // 10001, and 9998 bytes give 20001; addr() adds 6, so 9996 letters give 10002.
    const std::vector<std::pair<std::string, std::string>> lengths{
        {raw_of_bytes(4998), Error(-8, "Descriptor is too long (10001 characters; at most 10000)")},
        {raw_of_bytes(9998), Error(-8, "Descriptor is too long (20001 characters; at most 10000)")},
        {"addr(" + std::string(9996, 'a') + ")", Error(-8, "Descriptor is too long (10002 characters; at most 10000)")},
    };
    for (const auto& [text, expected] : lengths) {
        EXPECT_EQ(Outcome("generatetodescriptor", "[1, \"" + text + "\"]"), expected) << text.size();
        // generateblock answers the same texts with its general error and does not mention the
        // length.
        EXPECT_EQ(Outcome("generateblock", "[\"" + text + "\", []]"), Error(-5, "Error: Invalid address or descriptor")) << text.size();
    }
    // 5 + 2 * 4997 = 9999 characters. A raw() text of whole bytes has an odd length, so this is
    // the longest one that fits within 10000.
    EXPECT_EQ(Call("generatetodescriptor", "[1, \"" + raw_of_bytes(4997) + "\"]").size(), 1u);
    const UniValue hashes{Call("generatetodescriptor", "[2, \"raw(51)\"]")};
    EXPECT_EQ(hashes.size(), 2u);
    const std::string generate{Outcome("generate")};
    // -32601 is the JSON-RPC code for a method that is not found; the message adds where to turn
    // instead.
    EXPECT_NE(generate.find("\"code\":-32601"), std::string::npos);
    EXPECT_NE(generate.find("has been replaced by the -generate cli option. Refer to -help for more information."),
              std::string::npos);
}

TEST_F(MiningRpc, GenerateBlockWithTransactions)
{
    EXPECT_EQ(Outcome("generateblock", "[\"nothing\", []]"), Error(-5, "Error: Invalid address or descriptor"));
    // A string of 64 hex digits is looked up in the pool as a txid, while the short one below is
    // decoded as a raw transaction; each way fails with its own code.
    EXPECT_EQ(Outcome("generateblock", "[\"raw(51)\", [\"" + std::string(64, 'a') + "\"]]"),
              Error(-5, "Transaction " + std::string(64, 'a') + " not in mempool."));
    EXPECT_EQ(Outcome("generateblock", "[\"raw(51)\", [\"00\"]]"),
              Error(-22, "Transaction decode failed for 00. Make sure the tx has at least one input."));

    // Parent and child each pay a fee of 1000: 5 COIN goes in, 5 COIN - 1000 passes to the child
    // and 5 COIN - 2000 comes out. Neither enters the pool; the commands below get them as raw
    // hex.
    const COutPoint coin{chain.AddCoin(5 * COIN, test::TrueScript())};
    const CTransactionRef parent{test::Spend({coin}, {5 * COIN - 1000})};
    const CTransactionRef child{test::Spend({COutPoint{parent->GetHash(), 0}}, {5 * COIN - 2000})};
    const auto hex_of = [](const CTransactionRef& tx) { return EncodeTransactionHex(*tx); };

    // Child before parent: refused before any mining.
    const std::string wrong{Outcome("generateblock", "[\"raw(51)\", [\"" + hex_of(child) + "\", \"" + hex_of(parent) + "\"]]")};
    EXPECT_NE(wrong.find("\"code\":-25"), std::string::npos) << wrong;
    EXPECT_NE(wrong.find("TestBlockValidity failed: "), std::string::npos) << wrong;

    // With false as the third argument the block is solved and returned as hex, but the chain does
    // not move.
    const UniValue unsubmitted{
        Call("generateblock", "[\"raw(51)\", [\"" + hex_of(parent) + "\", \"" + hex_of(child) + "\"], false]")};
    EXPECT_EQ(Outcome("getblockcount"), "ok:0");
    CBlock decoded;
    SpanReader{HexBytes(unsubmitted["hex"].get_str())} >> TX_WITH_WITNESS(decoded);
    EXPECT_EQ(decoded.GetHash().GetHex(), unsubmitted["hash"].get_str());
    // The coinbase comes first, then the two transactions in the order they were given.
    ASSERT_EQ(decoded.vtx.size(), 3u);
    EXPECT_EQ(decoded.vtx[1]->GetHash(), parent->GetHash());
    EXPECT_EQ(decoded.vtx[2]->GetHash(), child->GetHash());
    // The root has to be computed after the transactions were added, or it would cover the
    // template's coinbase alone.
    EXPECT_EQ(decoded.hashMerkleRoot, BlockTxMerkleRoot(decoded));
    // The coinbase comes from a template without these transactions: it claims the subsidy alone.
    EXPECT_EQ(decoded.vtx[0]->vout[0].nValue, CalculateBlockSubsidy(1, chain.Params().GetConsensus()));

    // The unsubmitted block left the coin unspent and the height at 0, so the same pair can be
    // mined again. This time the block becomes the tip and the reply has no hex.
    const UniValue submitted{Call("generateblock", "[\"raw(51)\", [\"" + hex_of(parent) + "\", \"" + hex_of(child) + "\"]]")};
    EXPECT_FALSE(submitted.exists("hex"));
    EXPECT_EQ(Call("getbestblockhash").get_str(), submitted["hash"].get_str());
}

TEST_F(MiningRpc, MiningInfoBeforeAndAfterATemplate)
{
    UniValue info{Call("getmininginfo")};
    EXPECT_EQ(info["blocks"].getValStr(), "0");
    // The three figures of the last template are left out, not shown as zero, until a template was
    // made; the fixture's constructor cleared them.
    EXPECT_FALSE(info.exists("currentblocksize"));
    EXPECT_FALSE(info.exists("currentblockweight"));
    EXPECT_FALSE(info.exists("currentblocktx"));
    EXPECT_EQ(info["bits"].get_str(), "207fffff");
    EXPECT_EQ(info["pooledtx"].getValStr(), "0");
    EXPECT_EQ(info["chain"].get_str(), "regtest");
    EXPECT_EQ(info["networkhashps"].getValStr(), "0");
    EXPECT_EQ(info["next"]["height"].getValStr(), "1");
    EXPECT_EQ(info["next"]["bits"].get_str(), "207fffff");
    EXPECT_TRUE(info["warnings"].isArray());

    (void)node.mining->createNewBlock({});
    // The template above was made for its side effect: it fills the figures of the last block.
    // Even with an empty pool, size and weight are not zero, and the transaction count leaves out
    // the coinbase.
    info = Call("getmininginfo");
    EXPECT_EQ(info["currentblocksize"].getValStr(), "1000");
    EXPECT_EQ(info["currentblockweight"].getValStr(), "8000");
    EXPECT_EQ(info["currentblocktx"].getValStr(), "0");

    // These resets come last, since the mining interface keeps a raw pointer to the pool. With
    // both members gone the pool's error is reported, so the pool is looked up before the
    // warnings.
    node.warnings.reset();
    EXPECT_NE(Outcome("getmininginfo").find("node.warnings"), std::string::npos);
    node.mempool.reset();
    EXPECT_EQ(Outcome("getmininginfo"), Error(-33, "Mempool disabled or instance not found"));
}

TEST_F(MiningRpc, NextEmptyBlockIndex)
{
    LOCK(cs_main);
    CBlockIndex& tip{*chain.Chainman().ActiveTip()};
    const Consensus::Params& consensus{chain.Params().GetConsensus()};
    // Clock behind the tip: the earliest allowed time, the tip's median time past + 1 (height 1 starts
    // no retarget period); clock ahead: the clock.
    for (const int64_t now : {int64_t{tip.nTime} - 1000, int64_t{tip.nTime} + 5000}) {
        SetMockTime(now);
        CBlockIndex next;
        // Version and nonce are set beforehand to tell the two kinds of field apart: the call
        // overwrites the nonce with 0 and leaves the version at 5.
        next.nVersion = 5;
        next.nNonce = 77;
        BuildNextEmptyBlockIndex(tip, consensus, next);
        EXPECT_EQ(next.pprev, &tip);
        EXPECT_EQ(next.nHeight, 1);
        // The genesis block is its own median, so with the clock at nTime - 1000 the result is
        // nTime + 1; with the clock at nTime + 5000 it is the clock itself.
        EXPECT_EQ(int64_t{next.nTime}, std::max<int64_t>(tip.MedianTimePast() + 1, now));
        EXPECT_EQ(next.nBits, 0x207fffffU);
        EXPECT_EQ(next.nNonce, 0U);
        EXPECT_EQ(next.nVersion, 5); // the caller's fields stay
    }
    // The mocked clock is global to the process and would otherwise carry over into later tests.
    SetMockTime(0);
}

TEST_F(MiningRpc, NetworkHashRate)
{
    EXPECT_EQ(Outcome("getnetworkhashps"), "ok:0");
    // In the pairs the height is out of range too, yet the error is about nblocks: the count is
    // checked first.
    for (const char* params : {"[-2]", "[0]", "[-2, 99]", "[0, -5]"}) {
        EXPECT_EQ(Outcome("getnetworkhashps", params), Error(-8, "Invalid nblocks. Must be a positive number or -1."))
            << params;
    }
    // The chain still consists of the genesis block, so height 1 does not exist, and -2 is no
    // height at all.
    for (const char* params : {"[120, 1]", "[120, -2]"}) {
        EXPECT_EQ(Outcome("getnetworkhashps", params), Error(-8, "Block does not exist at specified height")) << params;
    }
    // Blocks 600 seconds apart at the easiest target: each is worth two hashes.
    chain.ExtendBy(5);
    EXPECT_DOUBLE_EQ(Call("getnetworkhashps").get_real(), 2.0 / 600.0);
    // Two blocks are 4 hashes over 1200 seconds, the same rate as for the whole chain.
    EXPECT_DOUBLE_EQ(Call("getnetworkhashps", "[2]").get_real(), 2.0 / 600.0);
    // -1 as the count means the blocks since the last difficulty change; the second argument
    // measures at height 3 instead of at the tip.
    EXPECT_DOUBLE_EQ(Call("getnetworkhashps", "[-1, 3]").get_real(), 2.0 / 600.0);
    // At height 0 there is no earlier block to measure against, so the rate is 0 and not a
    // division by zero.
    EXPECT_EQ(Outcome("getnetworkhashps", "[120, 0]"), "ok:0");
}

TEST_F(MiningRpc, WaitTipChanged)
{
    const auto tip{node.mining->getTip()};
    ASSERT_TRUE(tip);
    // Zero timeout on the node's own tip: one check, the same tip.
    const auto same{node.mining->waitTipChanged(tip->hash, 0)};
    ASSERT_TRUE(same);
    EXPECT_EQ(same->hash, tip->hash);
    // Another tip given: the node's tip at once.
    const auto other{node.mining->waitTipChanged(uint256::ONE, std::numeric_limits<double>::max())};
    // The timeout given was the largest double, so a call that waited here would hang the test.
    ASSERT_TRUE(other);
    EXPECT_EQ(other->hash, tip->hash);

    // A new tip wakes a waiter.
    std::optional<interfaces::BlockRef> woken;
    // The order of the threads does not matter: if the tip moves before the wait begins, it
    // already differs from the given hash and the call returns at once. woken is read after the
    // join, so it needs no lock.
    std::thread waiter{[&] { woken = node.mining->waitTipChanged(tip->hash); }};
    chain.ExtendBy(1);
    // Extending the chain does not touch the fixture's tip record; this call is what wakes the
    // waiter.
    RecordTip();
    waiter.join();
    ASSERT_TRUE(woken);
    EXPECT_EQ(woken->height, 1);

    // Shutdown wakes a waiter with no answer, and template requests get none.
    std::optional<interfaces::BlockRef> after_shutdown{interfaces::BlockRef{}};
    // after_shutdown starts out filled, so an empty value after the join can come only from the
    // call.
    std::thread shut{[&] { after_shutdown = node.mining->waitTipChanged(woken->hash); }};
    ASSERT_TRUE(chain.Interrupt().Trigger());
    {
        // The empty critical section closes a gap: a waiter that checked the interrupt just before
        // it was triggered still holds tip_mutex, and gives it up only by going to sleep. Once the
        // lock was taken here, the notification below cannot come too early for it.
        LOCK(tip_mutex);
    }
    tip_changed.notify_all();
    shut.join();
    EXPECT_FALSE(after_shutdown);
    EXPECT_EQ(node.mining->createNewBlock({}), nullptr);
    ASSERT_TRUE(chain.Interrupt().Reset());
}

TEST_F(MiningRpc, TemplateInterface)
{
    auto block_template{node.mining->createNewBlock({})};
    ASSERT_TRUE(block_template);
    EXPECT_EQ(block_template->getCoinbaseTx(), block_template->getBlock().vtx[0]);
    // With an empty pool the list has a single entry, the coinbase's, with a fee of 0.
    EXPECT_EQ(block_template->getTxFees(), (std::vector<CAmount>{0}));
    EXPECT_TRUE(node.mining->isTestChain());

    // A solved header submitted through the template connects the block.
    CBlock block{block_template->getBlock()};
    block.hashMerkleRoot = BlockTxMerkleRoot(block);
    while (!CheckProofOfWork(block.GetHash(), block.nBits, chain.Params().GetConsensus())) ++block.nNonce;
    // No merkle root is passed: the template has to arrive at the same root from the coinbase, or
    // the nonce found above would not fit.
    EXPECT_TRUE(block_template->submitSolution(static_cast<uint32_t>(block.nVersion), block.nTime, block.nNonce,
                                               block.vtx[0]));
    // RecordTip was not called, so getTip must read the chain itself and not the fixture's
    // recorded tip.
    EXPECT_EQ(node.mining->getTip()->hash, block.GetHash());
}

TEST_F(MiningRpc, WitnessCommitmentIndexOfTheTemplate)
{
    // The commitment header of BIP 141 and outputs of a given length that begin with it.
    const std::vector<unsigned char> header{0x6a, 0x24, 0xaa, 0x21, 0xa9, 0xed};
    // The header is copied over the first 6 bytes without a length check, so an output made with
    // it needs a size of at least 6.
    const auto output{[&](size_t size, bool with_header) {
        std::vector<unsigned char> script(size, 0x01);
        if (with_header) std::copy(header.begin(), header.end(), script.begin());
        return CTxOut{0, CScript(script.begin(), script.end())};
    }};
    struct Case {
        std::vector<CTxOut> outputs;
        int index;
    };
    // The shortest commitment has 38 bytes: OP_RETURN, a push of 36 (0x24), 4 marker bytes and a
    // 32-byte hash. Longer scripts count too, as the one of 40 shows; length without the header
    // does not.
    const std::vector<Case> cases{
        {{output(38, true)}, 0},
        {{output(38, true), output(50, false), output(40, true)}, 2}, // the last qualifying output wins
        {{output(38, true), output(37, true)}, 0},                    // 37 bytes do not qualify
        {{output(37, true)}, -1},
        {{output(38, false)}, -1},
        {{}, -1},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // Built by hand instead of by createNewBlock, so that the coinbase has just the outputs of
        // the case.
        auto block_template{std::make_shared<node::CBlockTemplate>()};
        CMutableTransaction coinbase;
        coinbase.vin.emplace_back(COutPoint{});
        coinbase.vout = cases[i].outputs;
        block_template->block.vtx.push_back(MakeTransactionRef(std::move(coinbase)));
        EXPECT_EQ(node::MakeBlockTemplate(block_template, chain.Chainman())->getWitnessCommitmentIndex(), cases[i].index)
            << "case " << i;
    }
    // A block without transactions.
    EXPECT_EQ(node::MakeBlockTemplate(std::make_shared<node::CBlockTemplate>(), chain.Chainman())->getWitnessCommitmentIndex(), -1);
}

TEST_F(MiningRpc, CoinbaseMerklePathOfTheTemplate)
{
    // Five transactions; the expected branch of position 0 is from Python hashlib (double
    // SHA-256 of the serializations, pairs of internal-order hashes, an odd level's last hash
    // paired with itself), in internal byte order.
    const std::vector<std::string> txs{
        "01000000010000000000000000000000000000000000000000000000000000000000000000ffffffff020151ffffffff010000000000000000015100000000",
        "010000000101010101010101010101010101010101010101010101010101010101010101010000000000ffffffff01e803000000000000015100000000",
        "010000000102020202020202020202020202020202020202020202020202020202020202020000000000ffffffff01e803000000000000015100000000",
        "010000000103030303030303030303030303030303030303030303030303030303030303030000000000ffffffff01e803000000000000015100000000",
        "010000000104040404040404040404040404040404040404040404040404040404040404040000000000ffffffff01e803000000000000015100000000",
    };
    // Five leaves 0 to 4 shrink to 3, 2 and 1 hashes, so the branch has three: leaf 1, the hash of
    // leaves 2 and 3, and the hash of leaf 4 paired with itself, paired with itself once more.
    const std::vector<std::string> expected{
        "25924d2d636cf5345598e012eaba6fb29b18595da3cec4a0a7b64817fb7945e7",
        "a517ffffecaeb6dfad64117b2cc2f24f636599bb65d6401655fd0474a997fb1c",
        "2835ba30d2cfccc6db7c66e3bf66a99ed4319f2e8af7ace5bf25095952bd8e83",
    };
    auto block_template{std::make_shared<node::CBlockTemplate>()};
    for (const std::string& hex : txs) {
        DataStream stream{HexBytes(hex)};
        CMutableTransaction tx;
        stream >> TX_WITH_WITNESS(tx);
        block_template->block.vtx.push_back(MakeTransactionRef(std::move(tx)));
    }
    const auto impl{node::MakeBlockTemplate(block_template, chain.Chainman())};
    std::vector<std::string> path;
    // The bytes are written as they lie in memory; GetHex would print them reversed and not match
    // the expected strings.
    for (const uint256& hash : impl->getCoinbaseMerklePath()) path.push_back(HexStrOf(std::span{hash.data(), hash.size()}));
    EXPECT_EQ(path, expected);
    // A lone coinbase has an empty branch.
    block_template->block.vtx.resize(1);
    // impl shares the template with the test, and the path is worked out anew at the call, so the
    // shortened block shows.
    EXPECT_TRUE(impl->getCoinbaseMerklePath().empty());
}

TEST_F(MiningRpc, ContextOfTheInterface)
{
    // The fixture built its interface from a MiningContext, which has no node context to return;
    // one built from a NodeContext gives back that very object.
    EXPECT_EQ(node.mining->context(), nullptr);
    node::NodeContext other;
    EXPECT_EQ(node::MakeMining(other)->context(), &other);
}

TEST_F(MiningRpc, TemplateWithoutArgumentManagerIsAnInternalError)
{
    auto mining{node::MakeMining(node::MiningContext{
        .chainman = chain.Chainman(),
        .mempool = node.mempool.get(),
        .args = nullptr,
        .signals = nullptr,
        .tip = node::TipSignal{tip_mutex, tip_changed, [this]() NO_THREAD_SAFETY_ANALYSIS { return recorded_tip; }},
    })};
    // The statement runs in a child process, so the abort does not end the test program; the text
    // is matched against what the child prints.
    EXPECT_DEATH((void)mining->createNewBlock({}), "Assertion `m_node.args' failed");
}

TEST_F(MiningRpc, TipWaitCommands)
{
    const std::string genesis{Call("getbestblockhash").get_str()};
    const std::string at_genesis{"{\"hash\":\"" + genesis + "\",\"height\":0}"};
    // The second argument names the tip the caller knows. It differs from the node's, so the
    // command answers at once, although a timeout of 0 means waiting without limit.
    EXPECT_EQ(Outcome("waitfornewblock", "[0, \"" + std::string(64, '1') + "\"]"), "ok:" + at_genesis);
    EXPECT_EQ(Outcome("waitforblock", "[\"" + genesis + "\"]"), "ok:" + at_genesis);
    EXPECT_EQ(Outcome("waitforblockheight", "[0]"), "ok:" + at_genesis);
    // No block has this hash, so the wait runs out after 1 millisecond and the reply is the
    // current tip, not an error.
    EXPECT_EQ(Outcome("waitforblock", "[\"" + std::string(64, '2') + "\", 1]"), "ok:" + at_genesis);
    EXPECT_EQ(Outcome("waitfornewblock", "[-1]"), Error(-1, "Negative timeout"));
    EXPECT_EQ(Outcome("waitforblock", "[\"" + genesis + "\", -1]"), Error(-1, "Negative timeout"));
    EXPECT_EQ(Outcome("waitforblockheight", "[1, -1]"), Error(-1, "Negative timeout"));
    // Both arguments are bad; the hash is checked before the timeout.
    EXPECT_EQ(Outcome("waitforblock", "[\"xx\", -1]"), Error(-8, "blockhash must be of length 64 (not 2, for 'xx')"));

    // A new tip releases a waiter for any new block and one for its height.
    std::string new_block;
    std::string height_one;
    // Naming genesis as the known tip removes a race: if the block arrived before this thread's
    // call, the command would otherwise take it as the starting point and wait for yet another.
    std::thread any{[&] { new_block = Outcome("waitfornewblock", "[0, \"" + genesis + "\"]"); }};
    std::thread height{[&] { height_one = Outcome("waitforblockheight", "[1]"); }};
    chain.ExtendBy(1);
    RecordTip();
    any.join();
    height.join();
    const std::string at_one{"{\"hash\":\"" + chain.Tip()->GetBlockHash().GetHex() + "\",\"height\":1}"};
    EXPECT_EQ(new_block, "ok:" + at_one);
    EXPECT_EQ(height_one, "ok:" + at_one);

    // Shutdown releases a waiter with the last tip it knew.
    std::string released;
    // Height 5 is never reached and no timeout is given, so the shutdown is what ends this wait.
    std::thread waiter{[&] { released = Outcome("waitforblockheight", "[5]"); }};
    ASSERT_TRUE(chain.Interrupt().Trigger());
    {
        // Taken and released for the same reason as in WaitTipChanged: the notification must not
        // slip in between a waiter's check and its sleep.
        LOCK(tip_mutex);
    }
    tip_changed.notify_all();
    waiter.join();
    EXPECT_EQ(released, "ok:" + at_one);
    ASSERT_TRUE(chain.Interrupt().Reset());

    // The fixture never sets validation_signals, and the error names the missing member.
    EXPECT_NE(Outcome("syncwithvalidationinterfacequeue").find("node.validation_signals"), std::string::npos);
    node.mining.reset();
    EXPECT_EQ(Outcome("waitfornewblock"), Error(-32603, "Node miner not found"));
}
