// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <undo.h>

#include <consensus/amount.h>
#include <script/script.h>
#include <streams.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <ios>

namespace {

CBlockUndo TwoCoinUndo()
{
    CBlockUndo undo;
    TxUndo& tx = undo.vtxundo.emplace_back();
    tx.vprevout.emplace_back(CTxOut{0, CScript{}}, /*height=*/0, /*coinbase=*/false);
    CScript op_true;
    op_true << OP_1;
    tx.vprevout.emplace_back(CTxOut{1, op_true}, /*height=*/1, /*coinbase=*/true);
    return undo;
}

// Bytes worked out by hand from the record layout: counts 1 and 2; coin at height 0: code 0, amount
// code 0, script size code 6; coin at height 1 coinbase: code 3, the extra 0, amount code 1, size
// code 7 and the byte 0x51.
constexpr const char* TWO_COIN_UNDO_HEX = "01020000060300010751";

TEST(UndoTest, LayoutOfSpentCoins)
{
    DataStream s;
    s << TwoCoinUndo();
    EXPECT_EQ(HexStrOf(s), TWO_COIN_UNDO_HEX);
    EXPECT_EQ(GetSerializeSize(TwoCoinUndo()), 10u);
}

TEST(UndoTest, RoundTripKeepsHeightFlagAndOutput)
{
    DataStream s;
    s << TwoCoinUndo();
    CBlockUndo back;
    s >> back;
    ASSERT_EQ(back.vtxundo.size(), 1u);
    const auto& coins = back.vtxundo[0].vprevout;
    ASSERT_EQ(coins.size(), 2u);
    EXPECT_EQ(coins[0].nHeight, 0u);
    EXPECT_FALSE(coins[0].IsCoinBase());
    EXPECT_EQ(coins[0].out, (CTxOut{0, CScript{}}));
    EXPECT_EQ(coins[1].nHeight, 1u);
    EXPECT_TRUE(coins[1].IsCoinBase());
    EXPECT_EQ(coins[1].out.nValue, 1);
    EXPECT_EQ(coins[1].out.scriptPubKey.size(), 1u);
    EXPECT_TRUE(s.empty());
}

TEST(UndoTest, ExtraFieldAfterHeightIsIgnoredOnReading)
{
    // Older writers may have stored another value in the field after a non-zero height.
    DataStream s{*TryParseHexBytes("01" "03" "05" "01" "0751")};
    TxUndo tx;
    s >> tx;
    ASSERT_EQ(tx.vprevout.size(), 1u);
    EXPECT_EQ(tx.vprevout[0].nHeight, 1u);
    EXPECT_EQ(tx.vprevout[0].out.nValue, 1);
}

TEST(UndoTest, TruncatedRecordsThrow)
{
    const std::string valid{TWO_COIN_UNDO_HEX};
    for (size_t cut = 0; cut < valid.size(); cut += 2) {
        DataStream s{*TryParseHexBytes(valid.substr(0, cut))};
        CBlockUndo undo;
        EXPECT_THROW(s >> undo, std::ios_base::failure) << "cut at byte " << cut / 2;
    }
}

} // namespace
