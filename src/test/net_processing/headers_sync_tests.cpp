// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Header synchronisation and block download, driven message by message.

#include <test/net_processing/peerman_fixture.h>
#include <test/util/log_capture.h>

#include <pow.h>
#include <primitives/block.h>

namespace {

using test::HeadersPayload;
using test::PeerManagerFixture;


// Delivers hand-built headers, inv and block messages to the peer manager as if connected peers
// had sent them, then checks the block index, the messages sent back and how the peer is treated.
// HeadersTest keeps the fixture's default options, under which a single valid header is stored at
// once. LowWorkTest and PresyncTest raise the minimum chain work, so headers must first prove the
// chain is worth storing. Order matters: a send pass brings out the first getheaders and the block
// requests, and earlier messages must be taken away before a test looks for new ones.
size_t GetdataBlockCount(const test::SentMessage& msg)
{
    size_t blocks{0};
    // The mask drops bits outside the inventory kind, so a block requested with extra flags still
    // counts. The comparison adds 1 or 0.
    for (const CInv& inv : test::ReadInvs(msg)) blocks += (inv.type & INV_KIND_MASK) == INV_BLOCK;
    return blocks;
}

class HeadersTest : public PeerManagerFixture
{
protected:
    void SendHeaders(CNode& node, const std::vector<CBlockHeader>& headers)
    {
        ReceiveRaw(node, "headers", HeadersPayload(headers));
    }

    // Returns null when the header is not in the index. The lock covers just the lookup, so
    // callers use the pointer without holding cs_main.
    const CBlockIndex* Lookup(const uint256& hash)
    {
        LOCK(cs_main);
        return m_builder.Chainman().m_blockman.LookupBlockIndex(hash);
    }
};

// Each case uses its own peer, so a verdict cannot carry over from the case before.
TEST_F(HeadersTest, MalformedHeaderMessagesAreMisbehaviour)
{
    const CBlockIndex& tip{*m_builder.Tip()};
    {
        CNode& node{ConnectPeer(ConnectionType::INBOUND)};
        // One header more than the 2,000 that the full-message test below sends without blame.
        SendHeaders(node, MakeHeaders(tip, 2001));
        EXPECT_TRUE(Discouraged(node));
        // At the next send pass every connection from the address goes.
        SendPass(node);
        EXPECT_TRUE(node.m_disconnect_requested);
    }
    {
        CNode& node{ConnectPeer(ConnectionType::INBOUND)};
        std::vector<CBlockHeader> headers{MakeHeaders(tip, 3)};
        // The order becomes 0, 2, 1: the second header sent names the third as its parent, not the
        // first. The headers themselves are unchanged, so continuity is the only thing broken.
        std::swap(headers[1], headers[2]);
        SendHeaders(node, headers);
        EXPECT_TRUE(Discouraged(node));
    }
    {
        CNode& node{ConnectPeer(ConnectionType::INBOUND)};
        std::vector<CBlockHeader> headers{MakeHeaders(tip, 1)};
        // Spoils the proof of work by stepping the nonce until the hash misses the target that the
        // header itself claims.
        while (CheckProofOfWork(headers[0].GetHash(), headers[0].nBits, m_builder.Params().GetConsensus())) {
            ++headers[0].nNonce;
        }
        SendHeaders(node, headers);
        EXPECT_TRUE(Discouraged(node));
        EXPECT_EQ(Lookup(headers[0].GetHash()), nullptr);
    }
}

TEST_F(HeadersTest, FullMessageBringsAFollowUpRequest)
{
    CNode& node{ConnectPeer(ConnectionType::INBOUND)};
    SendPass(node); // the initial getheaders; the peer's answer follows
    ASSERT_TRUE(FindSent(node, "getheaders"));
    const std::vector<CBlockHeader> headers{MakeHeaders(*m_builder.Tip(), 2000)};
    SendHeaders(node, headers);
    EXPECT_FALSE(Discouraged(node));
    // Has to be a fatal check, because the entry is dereferenced below to build the next five
    // headers.
    ASSERT_NE(Lookup(headers.back().GetHash()), nullptr);
    const auto request{FindSent(node, "getheaders")};
    ASSERT_TRUE(request);
    DataStream stream{request->Stream()};
    CBlockLocator locator;
    stream >> locator;
    ASSERT_FALSE(locator.vHave.empty());
    // A locator lists the newest known block first, so the peer will continue right after the last
    // header it sent.
    EXPECT_EQ(locator.vHave.front(), headers.back().GetHash());

    // A short message ends the run: no further request.
    SendHeaders(node, MakeHeaders(*Lookup(headers.back().GetHash()), 5));
    EXPECT_FALSE(FindSent(node, "getheaders"));
    // 2,000 + 5 on top of the tip, which gives 2005 because the fixture's chain starts from a tip
    // at height 0.
    EXPECT_EQ(Stats(node).sync_height, 2005);
}

TEST_F(HeadersTest, UnconnectingHeaders)
{
    const std::vector<CBlockHeader> chain{MakeHeaders(*m_builder.Tip(), 3)};
    // Holds the third header alone. Its parent, the second, was never delivered, so the message
    // links to nothing in the index.
    const std::vector<CBlockHeader> gap{chain.back()};
    CNode& inbound{ConnectPeer(ConnectionType::INBOUND)};
    SendHeaders(inbound, gap);
    EXPECT_FALSE(inbound.m_disconnect_requested);
    EXPECT_FALSE(Discouraged(inbound));
    EXPECT_TRUE(FindSent(inbound, "getheaders"));

    CNode& outbound{ConnectPeer(ConnectionType::OUTBOUND_FULL_RELAY)};
    SendHeaders(outbound, gap);
    // The same message costs an automatic outbound peer its connection, but without
    // discouragement. The inbound peer above and the manual one below stay connected.
    EXPECT_TRUE(outbound.m_disconnect_requested);
    EXPECT_FALSE(Discouraged(outbound));

    CNode& manual{ConnectPeer(ConnectionType::MANUAL)};
    SendHeaders(manual, gap);
    EXPECT_FALSE(manual.m_disconnect_requested);
}

TEST_F(HeadersTest, HeadersWhileBlocksLoadAreIgnored)
{
    CNode& node{ConnectPeer(ConnectionType::OUTBOUND_FULL_RELAY)};
    const std::vector<CBlockHeader> headers{MakeHeaders(*m_builder.Tip(), 2)};
    // Set by hand to imitate block loading. It must be cleared before the second delivery below,
    // or that one would be ignored too.
    m_builder.Chainman().m_blockman.m_importing = true;
    {
        const ScopedLogCategory net{VXLog::LogFlags::NET};
        LogCapture log;
        SendHeaders(node, headers);
        EXPECT_TRUE(log.Contains("Unexpected headers message received from peer " + std::to_string(node.m_id)));
    }
    m_builder.Chainman().m_blockman.m_importing = false;
    // Nothing was taken from the message and the peer is not blamed.
    EXPECT_EQ(Lookup(headers[0].GetHash()), nullptr);
    EXPECT_EQ(Stats(node).misbehavior_score, 0);
    EXPECT_FALSE(node.m_disconnect_requested);
    // The very same headers are now accepted, so the ignored delivery left nothing behind that
    // blocks a retry.
    SendHeaders(node, headers);
    EXPECT_NE(Lookup(headers[1].GetHash()), nullptr);
}

TEST_F(HeadersTest, EmptyHeadersClearTheOutstandingRequest)
{
    CNode& node{ConnectPeer(ConnectionType::INBOUND)};
    SendPass(node);
    ASSERT_TRUE(FindSent(node, "getheaders"));
    // A block announcement while a request is outstanding asks for nothing more.
    const std::vector<CBlockHeader> headers{MakeHeaders(*m_builder.Tip(), 1)};
    Receive(node, "inv", std::vector<CInv>{CInv{INV_BLOCK, headers[0].GetHash()}});
    // Can hold only if the getheaders found above no longer counts as sent.
    EXPECT_FALSE(FindSent(node, "getheaders"));
    // The empty message answers the outstanding request without delivering the announced header.
    // The block is therefore still unknown, and the repeated inv leads to a new request.
    SendHeaders(node, {});
    Receive(node, "inv", std::vector<CInv>{CInv{INV_BLOCK, headers[0].GetHash()}});
    EXPECT_TRUE(FindSent(node, "getheaders"));
}

TEST_F(HeadersTest, BlockDownloadWindowAndRequests)
{
    CNode& node{ConnectPeer(ConnectionType::OUTBOUND_FULL_RELAY)};
    SendPass(node);
    (void)TakeSent(node);
    // The 40 headers must outnumber MAX_BLOCKS_IN_TRANSIT_PER_PEER, or the per-peer limit would
    // not be what ends the request.
    const std::vector<CBlockHeader> headers{MakeHeaders(*m_builder.Tip(), 40)};
    SendHeaders(node, headers);
    SendPass(node);
    const auto getdata{FindSent(node, "getdata")};
    ASSERT_TRUE(getdata);
    EXPECT_EQ(GetdataBlockCount(*getdata), size_t{MAX_BLOCKS_IN_TRANSIT_PER_PEER});
    EXPECT_EQ(Stats(node).heights_in_flight.size(), size_t{MAX_BLOCKS_IN_TRANSIT_PER_PEER});
    EXPECT_EQ(m_peerman->GetBlockDownloadPeerCount(), 1);
    // Full: the next pass asks for nothing.
    SendPass(node);
    // No block has arrived in between, so every download slot of this peer is still taken.
    EXPECT_FALSE(FindSent(node, "getdata"));
}

TEST_F(HeadersTest, FetchBlockAnswers)
{
    CNode& node{ConnectPeer(ConnectionType::OUTBOUND_FULL_RELAY)};
    const std::vector<CBlockHeader> headers{MakeHeaders(*m_builder.Tip(), 1)};
    SendHeaders(node, headers);
    const CBlockIndex* index{Lookup(headers[0].GetHash())};
    ASSERT_NE(index, nullptr);
    node::BlockManager& blockman{m_builder.Chainman().m_blockman};
    // Each round turns on one of the two loading conditions alone and restores both flags at its
    // end, so either one must be enough to refuse the fetch.
    for (const bool importing : {true, false}) {
        SCOPED_TRACE(importing ? "importing" : "block files not indexed");
        if (importing) {
            blockman.m_importing = true;
        } else {
            blockman.m_files_indexed = false;
        }
        (void)TakeSent(node);
        EXPECT_EQ(m_peerman->FetchBlock(node.m_id, *index), "Loading blocks ...");
        // Answered before the peer is looked up.
        EXPECT_EQ(m_peerman->FetchBlock(999, *index), "Loading blocks ...");
        EXPECT_FALSE(FindSent(node, "getdata"));
        blockman.m_importing = false;
        blockman.m_files_indexed = true;
    }
    EXPECT_EQ(m_peerman->FetchBlock(999, *index), "Peer does not exist");
    (void)TakeSent(node);
    // An empty optional means success: the request went out. It also marks the block as in flight,
    // which the repeated call below runs into.
    EXPECT_EQ(m_peerman->FetchBlock(node.m_id, *index), std::nullopt);
    EXPECT_TRUE(FindSent(node, "getdata"));
    EXPECT_EQ(m_peerman->FetchBlock(node.m_id, *index), "Already requested from this peer");

    CNode& old{ConnectPeer(ConnectionType::OUTBOUND_FULL_RELAY, NODE_NETWORK | NODE_BLAKE2B)};
    EXPECT_TRUE(old.m_disconnect_requested); // lacks the witness service: refused as outbound
    // A manual connection is kept despite the missing witness service, so FetchBlock gets as far
    // as checking the peer's services.
    CNode& manual_old{ConnectPeer(ConnectionType::MANUAL, NODE_NETWORK | NODE_BLAKE2B)};
    EXPECT_EQ(m_peerman->FetchBlock(manual_old.m_id, *index), "Pre-SegWit peer");
}

TEST_F(HeadersTest, MutatedBlockIsMisbehaviour)
{
    CNode& node{ConnectPeer(ConnectionType::OUTBOUND_FULL_RELAY)};
    CBlock block{m_builder.MakeBlock(*m_builder.Tip())};
    block.hashMerkleRoot = uint256::ONE;
    // Changing the merkle root changed the header's hash, so the block is mined again. The proof
    // of work is then valid, and the mismatch with the transactions is left as the fault.
    m_builder.Mine(block);
    Receive(node, "block", TX_WITH_WITNESS(block));
    EXPECT_TRUE(Discouraged(node));
    EXPECT_EQ(Lookup(block.GetHash()), nullptr);
}

TEST_F(HeadersTest, ReceivedBlockIsConnected)
{
    CNode& node{ConnectPeer(ConnectionType::OUTBOUND_FULL_RELAY)};
    // Sent with no header or request before it; it extends the current tip and so becomes the new
    // one.
    const CBlock block{m_builder.MakeBlock(*m_builder.Tip())};
    Receive(node, "block", TX_WITH_WITNESS(block));
    EXPECT_FALSE(Discouraged(node));
    LOCK(cs_main);
    EXPECT_EQ(m_builder.Chainman().ActiveTip()->GetBlockHash(), block.GetHash());
}

// The minimum is 2^40. At 2 units of work per regtest header that takes about 2^39 headers, so
// none of the chains below comes near it.
class LowWorkTest : public PeerManagerFixture
{
protected:
    LowWorkTest()
        : PeerManagerFixture{[](ChainstateManager::Options& opts) { opts.minimum_chain_work = arith_uint256{1} << 40; }}
    {
    }
};

TEST_F(LowWorkTest, ShortLowWorkChainIsDropped)
{
    CNode& node{ConnectPeer(ConnectionType::INBOUND)};
    // One short of a full message, which tells the node that the peer has no more headers to add
    // work with.
    const std::vector<CBlockHeader> headers{MakeHeaders(*m_builder.Tip(), 1999)};
    ReceiveRaw(node, "headers", HeadersPayload(headers));
    LOCK(cs_main);
    EXPECT_EQ(m_builder.Chainman().m_blockman.LookupBlockIndex(headers.back().GetHash()), nullptr);
    EXPECT_EQ(m_builder.Chainman().m_blockman.LookupBlockIndex(headers.front().GetHash()), nullptr);
}

TEST_F(LowWorkTest, FullLowWorkMessageStartsPresync)
{
    CNode& node{ConnectPeer(ConnectionType::INBOUND)};
    const std::vector<CBlockHeader> headers{MakeHeaders(*m_builder.Tip(), 2000)};
    ReceiveRaw(node, "headers", HeadersPayload(headers));
    {
        LOCK(cs_main);
        EXPECT_EQ(m_builder.Chainman().m_blockman.LookupBlockIndex(headers.back().GetHash()), nullptr);
    }
    // Presync follows the height without storing headers, as the failed lookup above shows. The
    // value returns to -1 once no presync is running.
    EXPECT_EQ(Stats(node).presynced_height, 2000);
    const auto request{FindSent(node, "getheaders")};
    ASSERT_TRUE(request);
    // An empty answer ends the presync.
    ReceiveRaw(node, "headers", HeadersPayload({}));
    EXPECT_EQ(Stats(node).presynced_height, -1);
}

TEST_F(LowWorkTest, NobanPeerSkipsPresync)
{
    CNode& node{ConnectPeer(ConnectionType::INBOUND, NODE_NETWORK | NODE_WITNESS | NODE_BLAKE2B, NetPermissionFlags::NoBan)};
    const std::vector<CBlockHeader> headers{MakeHeaders(*m_builder.Tip(), 10)};
    ReceiveRaw(node, "headers", HeadersPayload(headers));
    LOCK(cs_main);
    // Ten headers carry about 20 units of work, far below the minimum, yet they are stored because
    // of the peer's NoBan permission.
    EXPECT_NE(m_builder.Chainman().m_blockman.LookupBlockIndex(headers.back().GetHash()), nullptr);
}

} // namespace

namespace {

// The factor is 2401 because the block the chain starts from counts as well: 2 + 2 * 2400 = 4802.
class PresyncTest : public PeerManagerFixture
{
protected:
    // Regtest headers claim 2 units of work each: 2,400 of them reach the minimum.
    PresyncTest()
        : PeerManagerFixture{[](ChainstateManager::Options& opts) { opts.minimum_chain_work = arith_uint256{2 * 2401}; }}
    {
    }

    bool Stored(const CBlockHeader& header)
    {
        LOCK(cs_main);
        return m_builder.Chainman().m_blockman.LookupBlockIndex(header.GetHash()) != nullptr;
    }
};

TEST_F(PresyncTest, ChainIsStoredOnlyAfterItsRedownload)
{
    CNode& node{ConnectPeer(ConnectionType::INBOUND)};
    const std::vector<CBlockHeader> chain{MakeHeaders(*m_builder.Tip(), 2500)};
    // The first part is full and brings the work to 2 + 4000 = 4002, below 4802, so presync goes
    // on. The remaining 500 headers lift it to 5002 and cross the minimum.
    const std::vector<CBlockHeader> first(chain.begin(), chain.begin() + 2000);
    const std::vector<CBlockHeader> rest(chain.begin() + 2000, chain.end());

    // Presync: the first 2,000 are committed to and more are asked for.
    ReceiveRaw(node, "headers", HeadersPayload(first));
    EXPECT_EQ(Stats(node).presynced_height, 2000);
    EXPECT_TRUE(FindSent(node, "getheaders"));
    // The rest reaches the minimum work: the chain is asked for again from its start.
    ReceiveRaw(node, "headers", HeadersPayload(rest));
    auto request{FindSent(node, "getheaders")};
    ASSERT_TRUE(request);
    DataStream stream{request->Stream()};
    CBlockLocator locator;
    stream >> locator;
    ASSERT_FALSE(locator.vHave.empty());
    // The locator is back at the block the chain builds on, not at the last presynced header, so
    // the peer sends everything a second time.
    EXPECT_EQ(locator.vHave.front(), m_builder.Tip()->GetBlockHash());
    EXPECT_FALSE(Stored(chain.front()));

    // Redownload: checked against the commitments and held back until the minimum is reached.
    ReceiveRaw(node, "headers", HeadersPayload(first));
    EXPECT_FALSE(Stored(chain.front()));
    // Height 2400 lies in this message, so the minimum is met here and the headers held back from
    // the first part are stored along with the rest.
    ReceiveRaw(node, "headers", HeadersPayload(rest));
    EXPECT_TRUE(Stored(chain.front()));
    EXPECT_TRUE(Stored(chain.back()));
    EXPECT_FALSE(Discouraged(node));
    EXPECT_EQ(Stats(node).sync_height, 2500);
}

} // namespace
