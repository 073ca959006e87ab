// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <test/lib/forced_option.h>
#include <uint256.h>
#include <util/check.h>
#include <wallet/coincontrol.h>

#include <gtest/gtest.h>

#include <variant>
#include <vector>

namespace wallet {
namespace {

// Checks CoinControl through its public calls: defaults, selection order, per-input records and
// copying. The tests build their own objects, with outpoints from this helper that differ only in
// the first hash byte and the index, so the expected sort order can be read from the arguments.
COutPoint Outpoint(uint8_t first_byte, uint32_t n)
{
    uint256 hash;
    hash.data()[0] = first_byte;
    return COutPoint{Txid::FromUint256(hash), n};
}

TEST(CoinControlTest, Defaults)
{
    const CoinControl control;
    EXPECT_TRUE(std::holds_alternative<CNoDestination>(control.m_change_destination));
    EXPECT_FALSE(control.m_change_type.has_value());
    EXPECT_TRUE(control.m_allow_other_inputs);
    EXPECT_FALSE(control.m_include_unsafe_inputs);
    EXPECT_FALSE(control.m_include_watch_only);
    EXPECT_FALSE(control.m_avoid_partial_spends);
    EXPECT_EQ(control.m_min_depth, 0);
    EXPECT_EQ(control.m_max_depth, 9'999'999);
    EXPECT_FALSE(control.m_fee_rate.has_value());
    EXPECT_EQ(control.m_fee_mode, FeeEstimateMode::UNSET);
    EXPECT_FALSE(control.HasSelectedInputs());
    // The next selection gets position 0: the counter starts there.
    CoinControl copy = control;
    EXPECT_EQ(copy.SelectInput(Outpoint(1, 0)).GetPosition(), 0u);
}

TEST(CoinControlTest, AvoidPartialSpendsFromTheArguments)
{
    // Must be in place before the CoinControl below is constructed, since nothing is passed to
    // that constructor. The named object lives to the end of the test; a temporary would be gone
    // after its own statement.
    const ForcedOption option{"avoidpartialspends", "1"};
    EXPECT_TRUE(CoinControl{}.m_avoid_partial_spends);
}

TEST(CoinControlTest, SelectionPositions)
{
    CoinControl control;
    const COutPoint a = Outpoint(2, 0), b = Outpoint(1, 7);
    control.SelectInput(a);
    control.SelectInput(b);
    // Selecting again moves an input to a fresh position: a takes 0, b takes 1, then a takes 2 and
    // nothing holds 0 any more.
    control.SelectInput(a);
    EXPECT_EQ(control.GetSelectionPosition(b), 1u);
    EXPECT_EQ(control.GetSelectionPosition(a), 2u);
    // Listed once each, in outpoint order.
    EXPECT_EQ(control.ListSelectedInputs(), (std::vector<COutPoint>{b, a}));

    // The counter survives deselection: positions stay unique within one coin control.
    control.ClearSelection();
    EXPECT_FALSE(control.HasSelectedInputs());
    // Three selections have used 0, 1 and 2, so this one gets 3 although the set was just emptied.
    EXPECT_EQ(control.SelectInput(a).GetPosition(), 3u);
    control.DeselectInput(a);
    EXPECT_FALSE(control.IsInputSelected(a));
    EXPECT_FALSE(control.GetSelectionPosition(a).has_value());

    // Outpoints order by the hash bytes, first byte first, then by index.
    CoinControl ordered;
    const COutPoint c = Outpoint(1, 8), d = Outpoint(0xff, 0);
    // Selected in reverse, so a list in selection order would fail. The 0xff byte must sort last,
    // which a signed byte comparison would get wrong.
    for (const COutPoint& o : {d, c, b}) ordered.SelectInput(o);
    EXPECT_EQ(ordered.ListSelectedInputs(), (std::vector<COutPoint>{b, c, d}));
}

TEST(CoinControlTest, InputRecords)
{
    CoinControl control;
    const COutPoint external = Outpoint(3, 1), plain = Outpoint(4, 0), unknown = Outpoint(5, 0);
    const CTxOut spent{12'345, CScript{} << OP_1};
    // Held by reference, so the setters below change the record inside control; a copy would leave
    // the later queries nothing to find.
    SelectedInputRecord& record = control.SelectInput(external);
    record.SetTxOut(spent);
    record.SetSequence(0xfffffffd);
    record.SetScriptSig(CScript{} << OP_1);
    control.SelectInput(plain);

    EXPECT_TRUE(control.IsExternalInputSelected(external));
    // Being selected is not enough: plain has no output set, so it is not external.
    EXPECT_FALSE(control.IsExternalInputSelected(plain));
    EXPECT_FALSE(control.IsExternalInputSelected(unknown));
    EXPECT_EQ(control.GetExternalSpentOutput(external), spent);
    EXPECT_FALSE(control.GetExternalSpentOutput(plain).has_value());
    EXPECT_FALSE(control.GetExternalSpentOutput(unknown).has_value());
    EXPECT_EQ(control.GetInputSequence(external), 0xfffffffdu);
    EXPECT_FALSE(control.GetInputSequence(plain).has_value());

    const auto [script_sig, witness] = control.GetInputScripts(external);
    EXPECT_EQ(script_sig, CScript{} << OP_1);
    EXPECT_FALSE(witness.has_value());
    const auto [none_sig, none_witness] = control.GetInputScripts(unknown);
    EXPECT_FALSE(none_sig.has_value());
    EXPECT_FALSE(none_witness.has_value());

    // A weight for an outpoint never selected pre-selects it, without a position.
    control.SetInputWeight(unknown, 272);
    EXPECT_TRUE(control.IsInputSelected(unknown));
    EXPECT_EQ(control.GetInputWeight(unknown), 272);
    EXPECT_FALSE(control.GetSelectionPosition(unknown).has_value());
    // The external and plain inputs took 0 and 1, and setting the weight used no position, so the
    // next is 2.
    EXPECT_EQ(control.SelectInput(Outpoint(6, 0)).GetPosition(), 2u);

    // Copies are whole: records and counter.
    CoinControl copy = control;
    EXPECT_EQ(copy.GetExternalSpentOutput(external), spent);
    EXPECT_EQ(copy.SelectInput(Outpoint(7, 0)).GetPosition(), 3u);
    // Still external, plain, unknown and the outpoint with byte 6: the copy's extra selection does
    // not reach the original.
    EXPECT_EQ(control.ListSelectedInputs().size(), 4u);

    // The flag outlives this test, so it is reset below; EXPECT_THROW continues after a mismatch,
    // so the reset is still reached.
    g_check_failures_throw = true;
    EXPECT_THROW((void)SelectedInputRecord{}.GetTxOut(), NonFatalCheckError);
    g_check_failures_throw = false;
}

} // namespace
} // namespace wallet
