// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Blocks connected by the background chain state of a snapshot are historical: what they confirm
// says nothing about the transactions peers announce now.

#include <primitives/block.h>
#include <primitives/transaction.h>
#include <script/script.h>
#include <test/net_processing/peerman_fixture.h>

#include <memory>

namespace {

using test::PeerManagerFixture;

class BackgroundChainTest : public PeerManagerFixture
{
protected:
    bool Known(const GenTxid& gtxid)
    {
        LOCK(m_impl->m_tx_fetcher_mutex);
        return m_impl->m_tx_fetcher.IsTxKnown(gtxid, /*include_reconsiderable=*/false);
    }
};

TEST_F(BackgroundChainTest, OnlyBlocksOfTheActiveChainReachTheDownloadManager)
{
    CMutableTransaction mtx;
    mtx.vin.emplace_back(COutPoint{Txid::FromUint256(uint256::ONE), 0});
    mtx.vout.emplace_back(1, CScript{} << OP_1);
    const CTransactionRef tx{MakeTransactionRef(mtx)};
    auto block{std::make_shared<CBlock>()};
    block->vtx.push_back(tx);
    const GenTxid txid{GenTxid::Txid(tx->GetHash().ToUint256())};

    m_impl->BlockConnected(ChainstateRole::BACKGROUND, block, nullptr);
    EXPECT_FALSE(Known(txid));
    // The snapshot chain state is the active one while the background one validates.
    m_impl->BlockConnected(ChainstateRole::ASSUMEDVALID, block, nullptr);
    EXPECT_TRUE(Known(txid));
}

} // namespace
