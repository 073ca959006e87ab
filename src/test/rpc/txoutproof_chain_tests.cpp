// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <chainparams.h>
#include <crypto/sha256.h>
#include <node/context.h>
#include <primitives/transaction.h>
#include <rpc/register.h>
#include <rpc/server.h>
#include <script/script.h>
#include <test/lib/chain_builder.h>
#include <test/lib/scoped_chain.h>
#include <test/rpc/rpc_test_util.h>
#include <util/chaintype.h>
#include <validation.h>

#include <univalue.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

/** A regtest chain in a node context, with the proof commands; the main network is selected again after. */
class TxoutProofChainTest : public ::testing::Test
{
protected:
    const ScopedChain m_selected_chain{ChainKind::REGTEST};
    TxoutProofChainTest()
    {
        m_chain = std::make_unique<test::ChainBuilder>();
        m_node.chainman.reset(&m_chain->Chainman());
        RegisterTxoutProofRPCs(m_table);
    }
    ~TxoutProofChainTest() override
    {
        (void)m_node.chainman.release();
        m_chain.reset();
    }

    std::string Call(const std::string& method, const std::string& params)
    {
        return RunTableMethod(m_table, method, params, &m_node);
    }

    std::unique_ptr<test::ChainBuilder> m_chain;
    node::NodeContext m_node;
    CRPCCommandTable m_table;
};

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

/** The proof text of a successful plain call. */
std::string ProofOf(const std::string& outcome)
{
    EXPECT_EQ(outcome.substr(0, 4), "ok:\"") << outcome;
    return outcome.size() > 5 ? outcome.substr(4, outcome.size() - 5) : "";
}

} // namespace

TEST_F(TxoutProofChainTest, CoinsPathAndChainMembership)
{
    m_chain->ExtendBy(3);
    CBlockIndex* second{nullptr};
    CBlock block;
    {
        LOCK(cs_main);
        second = m_chain->Active().m_chain.At(2);
    }
    ASSERT_TRUE(m_chain->Chainman().m_blockman.ReadBlockForIndex(block, *second));
    const std::string txid{block.vtx[0]->GetHash().GetHex()};

    // Found through its unspent coinbase output, and again with the block named.
    const std::string proof{ProofOf(Call("gettxoutproof", "[[" + Quoted(txid) + "]]"))};
    EXPECT_EQ(Call("gettxoutproof", "[[" + Quoted(txid) + "]," + Quoted(second->GetBlockHash().GetHex()) + "]"),
              "ok:" + Quoted(proof));
    // Header (80 bytes), one transaction, one hash, one flag byte with the leaf's bit.
    EXPECT_EQ(proof.size(), 2u * (80 + 4 + 1 + 32 + 1 + 1));
    EXPECT_EQ(Call("verifytxoutproof", "[" + Quoted(proof) + "]"), "ok:[" + Quoted(txid) + "]");

    const std::string witness{Call("gettxoutproof", "[[" + Quoted(txid) + "],null,{\"prove_witness\":true}]")};
    const UniValue answer{Json(witness.substr(3))};
    const std::string witness_proof{answer["proof"].get_str()};
    EXPECT_EQ(witness_proof.substr(0, 8), "ffffffff");
    EXPECT_EQ(answer["proven"]["blockheight"].get_int(), 2);
    EXPECT_EQ(answer["proven"]["tx"][0]["txid"].get_str(), txid);
    EXPECT_EQ(answer["proven"]["tx"][0]["blockindex"].get_int(), 0);
    const std::string checked{Call("verifytxoutproof", "[" + Quoted(witness_proof) + ",{\"verify_witness\":true}]")};
    EXPECT_EQ(checked, "ok:{\"blockheight\":2,\"confirmations\":2,\"blockhash\":" + Quoted(second->GetBlockHash().GetHex()) +
                           ",\"tx\":[{\"wtxid\":" + Quoted(block.vtx[0]->GetWitnessTxid().GetHex()) + ",\"blockindex\":0}]}");

    EXPECT_EQ(Call("gettxoutproof", "[[" + Quoted(std::string(64, '1')) + "]]"), Error(-5, "Transaction not yet in block"));
    EXPECT_EQ(Call("gettxoutproof", "[[" + Quoted(std::string(64, '1')) + "]," + Quoted(std::string(64, '2')) + "]"),
              Error(-5, "Block not found"));
    EXPECT_EQ(Call("gettxoutproof", "[[" + Quoted(std::string(64, '1')) + "]," + Quoted(second->GetBlockHash().GetHex()) + "]"),
              Error(-5, "Not all transactions found in specified or retrieved block"));

    // Once the block leaves the active chain the proof no longer counts.
    BlockValidationState state;
    ASSERT_TRUE(m_chain->Active().InvalidateBlock(state, second)) << state.ToString();
    EXPECT_EQ(Call("verifytxoutproof", "[" + Quoted(proof) + "]"), Error(-5, "Block not found in chain"));
}

TEST_F(TxoutProofChainTest, WitnessTreeBoundByTheCommitment)
{
    m_chain->ExtendBy(1);
    // A coin paying to the witness script hash of OP_1 (true), spent with that script as its witness.
    const std::vector<unsigned char> op_true{OP_1};
    unsigned char program[Sha256Hasher::OUTPUT_SIZE];
    Sha256Hasher().Write(op_true.data(), op_true.size()).Finalize(program);
    CScript wsh;
    wsh << OP_0;
    wsh.PushData(program);
    const COutPoint coin{m_chain->AddCoin(50'000, wsh)};
    CMutableTransaction spend;
    spend.vin.emplace_back(coin);
    spend.vin[0].scriptWitness.stack.push_back(op_true);
    spend.vout.emplace_back(40'000, CScript{} << OP_1);
    const CTransactionRef tx{MakeTransactionRef(std::move(spend))};
    ASSERT_NE(tx->GetHash().ToUint256(), tx->GetWitnessTxid().ToUint256());

    const CBlock block{m_chain->MakeBlock(*m_chain->Tip(), {tx})};
    BlockValidationState state;
    ASSERT_TRUE(m_chain->Extend(block, state)) << state.ToString();

    const std::string txid{tx->GetHash().GetHex()};
    const std::string hash{block.GetHash().GetHex()};
    const UniValue answer{Json(Call("gettxoutproof", "[[" + Quoted(txid) + "]," + Quoted(hash) + ",{\"prove_witness\":true}]").substr(3))};
    const std::string proof{answer["proof"].get_str()};
    EXPECT_EQ(proof.substr(0, 8), "feffffff");
    EXPECT_EQ(answer["proven"]["tx"][0]["wtxid"].get_str(), tx->GetWitnessTxid().GetHex());
    EXPECT_EQ(answer["proven"]["tx"][0]["blockindex"].get_int(), 1);
    EXPECT_EQ(Call("verifytxoutproof", "[" + Quoted(proof) + ",{\"verify_witness\":true}]"),
              "ok:{\"blockheight\":2,\"confirmations\":1,\"blockhash\":" + Quoted(hash) + ",\"tx\":[{\"wtxid\":" +
                  Quoted(tx->GetWitnessTxid().GetHex()) + ",\"blockindex\":1}]}");

    // The witness proof read as a plain one does not check out.
    EXPECT_EQ(Call("verifytxoutproof", "[" + Quoted(proof) + "]").substr(0, 3), "ok:");
    // A changed hash of the witness tree (near the end of the proof) fails the check, not the call.
    std::string tampered{proof};
    tampered[tampered.size() - 10] = tampered[tampered.size() - 10] == '0' ? '1' : '0';
    const std::string outcome{Call("verifytxoutproof", "[" + Quoted(tampered) + ",{\"verify_witness\":true}]")};
    EXPECT_EQ(outcome, "ok:{}");
}
