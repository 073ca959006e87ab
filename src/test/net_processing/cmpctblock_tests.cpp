// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Compact-block relay driven message by message: "cmpctblock" rebuilt from the pool, asked for
// with "getblocktxn" and completed by "blocktxn", optimistic reconstruction, "getblocktxn" served
// from the recent block, from disk and through the getdata queue, the new-block push and the
// choice of high-bandwidth peers.

#include <test/net_processing/peerman_fixture.h>

#include <blockencodings.h>
#include <test/lib/pool_entry.h>
#include <test/util/log_capture.h>

namespace {

using test::PeerManagerFixture;

class CompactBlockTest : public PeerManagerFixture
{
protected:
    void SetUp() override
    {
        ExtendChain(20);
        // The tip is recent: out of initial download, direct fetching allowed.
        SetMockTime(m_builder.Tip()->nTime + 60);
    }

    /** A peer that offered compact blocks version 2, optionally asking for high-bandwidth relay. */
    CNode& CompactPeer(ConnectionType type, bool high_bandwidth = false)
    {
        CNode& node{ConnectPeer(type)};
        Receive(node, "sendcmpct", high_bandwidth, uint64_t{2});
        return node;
    }

    /** A transaction spending a fresh coin; in the pool when asked. */
    CTransactionRef NewTx(bool to_pool)
    {
        const COutPoint coin{WITH_LOCK(cs_main, return m_builder.AddCoin(100'000, test::TrueScript()))};
        CTransactionRef tx{test::Spend({coin}, {90'000})};
        if (to_pool) test::AddToPoolUnchecked(*m_pool, m_builder.Active(), tx, 10'000, m_builder.Tip()->nHeight);
        return tx;
    }

    CBlock NextBlock(const std::vector<CTransactionRef>& txs) { return m_builder.MakeBlock(*m_builder.Tip(), txs); }

    void SendCompact(CNode& node, const CBlock& block) { Receive(node, "cmpctblock", CBlockHeaderAndShortTxIDs{block, 77}); }

    const CBlockIndex* Lookup(const uint256& hash)
    {
        LOCK(cs_main);
        return m_builder.Chainman().m_blockman.LookupBlockIndex(hash);
    }

    bool Requested(const uint256& hash) { return WITH_LOCK(cs_main, return Impl().IsBlockRequested(hash)); }

    static BlockTxnRequest ReadRequest(const test::SentMessage& msg)
    {
        BlockTxnRequest req;
        DataStream s{msg.Stream()};
        s >> req;
        return req;
    }
};

TEST_F(CompactBlockTest, PooledBlockIsRebuiltWithoutRoundTrip)
{
    CNode& node{CompactPeer(ConnectionType::OUTBOUND_FULL_RELAY)};
    const CBlock block{NextBlock({NewTx(true), NewTx(true)})};
    SendCompact(node, block);
    EXPECT_EQ(m_builder.Tip()->GetBlockHash(), block.GetHash());
    const auto types{TakeSentTypes(node)};
    EXPECT_EQ(std::count(types.begin(), types.end(), "getblocktxn"), 0);
    EXPECT_FALSE(Requested(block.GetHash()));
}

TEST_F(CompactBlockTest, MissingTransactionsAreRequestedThenFilled)
{
    CNode& node{CompactPeer(ConnectionType::OUTBOUND_FULL_RELAY)};
    const CTransactionRef unseen{NewTx(false)};
    const CBlock block{NextBlock({NewTx(true), unseen, NewTx(true)})};
    SendCompact(node, block);
    const auto sent{FindSent(node, "getblocktxn")};
    ASSERT_TRUE(sent);
    const BlockTxnRequest req{ReadRequest(*sent)};
    EXPECT_EQ(req.blockhash, block.GetHash());
    EXPECT_EQ(req.indexes, std::vector<uint16_t>{2});
    EXPECT_TRUE(Requested(block.GetHash()));

    BlockTransactions answer{block.GetHash(), 1};
    answer.txn[0] = unseen;
    Receive(node, "blocktxn", answer);
    EXPECT_EQ(m_builder.Tip()->GetBlockHash(), block.GetHash());
    EXPECT_FALSE(Requested(block.GetHash()));
    // A late repeat of a completed answer is merely unexpected.
    LogCapture log;
    const ScopedLogCategory net{VXLog::LogFlags::NET};
    Receive(node, "blocktxn", answer);
    EXPECT_FALSE(Discouraged(node));
    EXPECT_TRUE(log.Contains("sent us block transactions for block we weren't expecting"));
}

TEST_F(CompactBlockTest, BlocktxnOutcomes)
{
    struct Case {
        const char* name;
        int wrong_answers;   //!< answers with another transaction before the last one
        bool too_many;       //!< the last answer carries one transaction too many
        bool discouraged;
        bool getdata;        //!< the full block is asked for
    };
    const Case cases[]{
        // The answer does not rebuild the header's block: the full block is asked for instead.
        {"wrong transaction", 1, false, false, true},
        // A second answer after a failed reconstruction is punished.
        {"second blocktxn after a failure", 2, false, true, true},
        {"too many transactions", 0, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CNode& node{CompactPeer(ConnectionType::OUTBOUND_FULL_RELAY)};
        const CTransactionRef unseen{NewTx(false)};
        const CBlock block{NextBlock({unseen})};
        SendCompact(node, block);
        ASSERT_TRUE(FindSent(node, "getblocktxn"));
        BlockTransactions wrong{block.GetHash(), 1};
        wrong.txn[0] = NewTx(false);
        for (int i = 0; i < c.wrong_answers; ++i) Receive(node, "blocktxn", wrong);
        if (c.too_many) {
            BlockTransactions answer{block.GetHash(), 2};
            answer.txn[0] = unseen;
            answer.txn[1] = unseen;
            Receive(node, "blocktxn", answer);
        }
        EXPECT_EQ(Discouraged(node), c.discouraged);
        const auto getdata{FindSent(node, "getdata")};
        EXPECT_EQ(getdata.has_value(), c.getdata);
        if (getdata) {
            const std::vector<CInv> invs{test::ReadInvs(*getdata)};
            ASSERT_EQ(invs.size(), 1u);
            EXPECT_EQ(invs[0].type, uint32_t{INV_BLOCK | INV_WITNESS_FLAG});
            EXPECT_EQ(invs[0].hash, block.GetHash());
        }
        EXPECT_NE(m_builder.Tip()->GetBlockHash(), block.GetHash());
        // Each case leaves the block unconnected; the next one builds its own on the same tip.
        WITH_LOCK(cs_main, Impl().RemoveBlockRequest(block.GetHash(), std::nullopt));
    }
}

TEST_F(CompactBlockTest, InvalidCompactBlockIsMisbehaviour)
{
    CNode& node{CompactPeer(ConnectionType::OUTBOUND_FULL_RELAY)};
    const CBlock block{NextBlock({NewTx(true)})};
    CBlockHeaderAndShortTxIDs cmpct{block, 5};
    // The coinbase placed beyond every position the short ids leave.
    cmpct.prefilledtxn[0].index = 5;
    Receive(node, "cmpctblock", cmpct);
    EXPECT_TRUE(Discouraged(node));
    EXPECT_FALSE(Requested(block.GetHash()));
}

TEST_F(CompactBlockTest, OptimisticReconstructionWhileFetchedElsewhere)
{
    const CBlock block{NextBlock({NewTx(true)})};
    {
        BlockValidationState state;
        ASSERT_TRUE(m_builder.Chainman().ProcessNewBlockHeaders(std::span{static_cast<const CBlockHeader*>(&block), 1}, true,
                                                               state));
    }
    // Three peers are already fetching the block: a fourth's compact block is only tried.
    std::vector<CNode*> fetching;
    for (int i = 0; i < 3; ++i) {
        fetching.push_back(&ConnectPeer(ConnectionType::OUTBOUND_FULL_RELAY));
        LOCK(cs_main);
        Impl().MarkBlockInFlight(fetching.back()->m_id, *Assert(m_builder.Chainman().m_blockman.LookupBlockIndex(block.GetHash())));
    }
    CNode& node{CompactPeer(ConnectionType::INBOUND)};
    SendCompact(node, block);
    EXPECT_EQ(m_builder.Tip()->GetBlockHash(), block.GetHash());
    EXPECT_FALSE(FindSent(node, "getblocktxn"));
    // The block is in: nobody is asked for it any more.
    EXPECT_FALSE(Requested(block.GetHash()));

    // A block whose transaction is not in the pool is dropped silently on the same path.
    const CBlock unknown{NextBlock({NewTx(false)})};
    {
        BlockValidationState state;
        ASSERT_TRUE(m_builder.Chainman().ProcessNewBlockHeaders(std::span{static_cast<const CBlockHeader*>(&unknown), 1},
                                                               true, state));
    }
    for (CNode* other : fetching) {
        LOCK(cs_main);
        Impl().MarkBlockInFlight(other->m_id, *Assert(m_builder.Chainman().m_blockman.LookupBlockIndex(unknown.GetHash())));
    }
    SendCompact(node, unknown);
    EXPECT_NE(m_builder.Tip()->GetBlockHash(), unknown.GetHash());
    EXPECT_FALSE(FindSent(node, "getblocktxn"));
    EXPECT_FALSE(Discouraged(node));
}

TEST_F(CompactBlockTest, GetblocktxnDepths)
{
    CNode& node{ConnectPeer(ConnectionType::INBOUND)};
    const CBlockIndex* tip{m_builder.Tip()};
    struct Case {
        int depth;
        const char* answer;
    };
    // Ten below the tip is read from disk; eleven goes through the getdata queue as a whole block.
    for (const Case& c : {Case{0, "blocktxn"}, Case{10, "blocktxn"}, Case{11, "block"}}) {
        SCOPED_TRACE(c.depth);
        const CBlockIndex* index{tip->GetAncestor(tip->nHeight - c.depth)};
        BlockTxnRequest req;
        req.blockhash = index->GetBlockHash();
        req.indexes = {0};
        Receive(node, "getblocktxn", req);
        m_peerman->ProcessMessages(&node, m_interrupt);
        const auto types{TakeSentTypes(node)};
        EXPECT_NE(std::find(types.begin(), types.end(), c.answer), types.end());
        EXPECT_EQ(std::count(types.begin(), types.end(), "blocktxn") + std::count(types.begin(), types.end(), "block"), 1);
    }
    // An unknown block is ignored; a position beyond the block is misbehaviour.
    BlockTxnRequest unknown;
    unknown.blockhash = uint256::ONE;
    unknown.indexes = {0};
    Receive(node, "getblocktxn", unknown);
    EXPECT_TRUE(TakeSent(node).empty());
    EXPECT_FALSE(Discouraged(node));
    BlockTxnRequest beyond;
    beyond.blockhash = tip->GetBlockHash();
    beyond.indexes = {0, 1};
    Receive(node, "getblocktxn", beyond);
    EXPECT_TRUE(Discouraged(node));
    EXPECT_FALSE(FindSent(node, "blocktxn"));
}

TEST_F(CompactBlockTest, UnreadableRecentBlockCostsOnlyTheConnection)
{
    CNode& node{ConnectPeer(ConnectionType::INBOUND)};
    CBlockIndex* index{m_builder.Tip()->pprev};
    const unsigned int saved{index->nDataPos};
    // The block's data position now points past the end of its file: the read fails.
    WITH_LOCK(cs_main, index->nDataPos = 0x7fff'0000);
    LogCapture log;
    BlockTxnRequest req;
    req.blockhash = index->GetBlockHash();
    req.indexes = {0};
    Receive(node, "getblocktxn", req);
    WITH_LOCK(cs_main, index->nDataPos = saved);
    EXPECT_TRUE(node.m_disconnect_requested);
    EXPECT_FALSE(Discouraged(node));
    EXPECT_FALSE(FindSent(node, "blocktxn"));
    EXPECT_TRUE(log.Contains("Cannot load block " + req.blockhash.ToString() + " from disk to answer getblocktxn"));
}

TEST_F(CompactBlockTest, UnreadableBlockToAnnounceCostsOnlyTheConnection)
{
    CNode& node{CompactPeer(ConnectionType::INBOUND, /*high_bandwidth=*/true)};
    const CBlockIndex* old_tip{m_builder.Tip()};
    WITH_LOCK(cs_main, Impl().State(node.m_id)->m_best_known_block = old_tip);
    ExtendChain(1);
    CBlockIndex* tip{m_builder.Tip()};
    Impl().UpdatedBlockTip(tip, old_tip, /*initial_download=*/false);
    (void)TakeSent(node);
    // Not the recent block, so the announcement reads it from disk, where it cannot be found.
    const unsigned int saved{tip->nDataPos};
    WITH_LOCK(cs_main, tip->nDataPos = 0x7fff'0000);
    LogCapture log;
    SendPass(node);
    WITH_LOCK(cs_main, tip->nDataPos = saved);
    EXPECT_TRUE(node.m_disconnect_requested);
    EXPECT_FALSE(Discouraged(node));
    EXPECT_FALSE(FindSent(node, "cmpctblock"));
    EXPECT_TRUE(log.Contains("Cannot load block " + tip->GetBlockHash().ToString() + " from disk to announce it"));
}

TEST_F(CompactBlockTest, NewBlockIsPushedToHighBandwidthPeersOnce)
{
    CNode& hb{CompactPeer(ConnectionType::INBOUND, /*high_bandwidth=*/true)};
    CNode& low{CompactPeer(ConnectionType::INBOUND, /*high_bandwidth=*/false)};
    for (CNode* node : {&hb, &low}) {
        LOCK(cs_main);
        Impl().State(node->m_id)->m_best_known_block = m_builder.Tip();
    }
    const CBlock block{NextBlock({NewTx(true)})};
    BlockValidationState state;
    CBlockIndex* index{m_builder.Accept(block, state)};
    ASSERT_TRUE(index);
    const auto shared{std::make_shared<const CBlock>(block)};
    Impl().NewPoWValidBlock(index, shared);
    const auto pushed{FindSent(hb, "cmpctblock")};
    ASSERT_TRUE(pushed);
    CBlockHeaderAndShortTxIDs cmpct;
    DataStream s{pushed->Stream()};
    s >> cmpct;
    EXPECT_EQ(cmpct.header.GetHash(), block.GetHash());
    EXPECT_EQ(cmpct.shorttxids.size(), 1u);
    EXPECT_FALSE(FindSent(low, "cmpctblock"));
    EXPECT_EQ(WITH_LOCK(cs_main, return Impl().State(hb.m_id)->m_best_header_sent), index);

    // The recent block answers "getblocktxn" and compact-block requests with the same nonce.
    BlockTxnRequest req;
    req.blockhash = block.GetHash();
    req.indexes = {1};
    Receive(low, "getblocktxn", req);
    const auto answer{FindSent(low, "blocktxn")};
    ASSERT_TRUE(answer);
    BlockTransactions txn;
    DataStream a{answer->Stream()};
    a >> txn;
    ASSERT_EQ(txn.txn.size(), 1u);
    EXPECT_EQ(txn.txn[0]->GetHash(), block.vtx[1]->GetHash());

    // A second block at the same height is not pushed.
    Impl().NewPoWValidBlock(index, shared);
    EXPECT_FALSE(FindSent(hb, "cmpctblock"));
}

TEST_F(CompactBlockTest, HighBandwidthChoiceKeepsTheOnlyOutboundPeer)
{
    CNode& out{CompactPeer(ConnectionType::OUTBOUND_FULL_RELAY)};
    CNode& in1{CompactPeer(ConnectionType::INBOUND)};
    CNode& in2{CompactPeer(ConnectionType::INBOUND)};
    CNode& in3{CompactPeer(ConnectionType::INBOUND)};
    CNode& silent{ConnectPeer(ConnectionType::INBOUND)}; // never offered compact blocks
    const auto choose = [&](const CNode& node) {
        LOCK(cs_main);
        Impl().MaybeSetPeerAsAnnouncingHeaderAndIDs(node.m_id);
    };
    const auto sendcmpct = [&](const CNode& node) -> std::optional<bool> {
        const auto msg{FindSent(node, "sendcmpct")};
        if (!msg) return std::nullopt;
        bool high_bandwidth;
        uint64_t version;
        DataStream s{msg->Stream()};
        s >> high_bandwidth >> version;
        EXPECT_EQ(version, 2u);
        return high_bandwidth;
    };
    for (const CNode* node : {&out, &in1, &in2}) {
        choose(*node);
        EXPECT_EQ(sendcmpct(*node), true);
        EXPECT_TRUE(node->m_hb_compact_to);
    }
    // A fourth, inbound: the oldest inbound one goes, not the only outbound one.
    choose(in3);
    EXPECT_EQ(sendcmpct(in3), true);
    EXPECT_EQ(sendcmpct(in1), false);
    EXPECT_FALSE(in1.m_hb_compact_to);
    EXPECT_TRUE(out.m_hb_compact_to);
    EXPECT_EQ(sendcmpct(out), std::nullopt);
    // Choosing a listed peer again only reorders the list; a peer without compact blocks is skipped.
    choose(out);
    EXPECT_EQ(sendcmpct(out), std::nullopt);
    choose(silent);
    EXPECT_EQ(sendcmpct(silent), std::nullopt);
    EXPECT_FALSE(silent.m_hb_compact_to);
}

} // namespace
