// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <consensus/consensus.h>
#include <key_io.h>
#include <serialize.h>
#include <wallet/coincontrol.h>
#include <wallet/spend.h>
#include <wallet/test/wallet_test_util.h>

#include <gtest/gtest.h>

namespace wallet {
namespace {

const COutPoint FOREIGN_OUTPOINT{Txid::FromUint256(uint256::FromByte(9)), 1};

using SizeEstimationTest = WalletFixture;

CScript NewScript(CWallet& wallet, OutputType type)
{
    auto dest{wallet.NewReceivingDestination(type, "")};
    EXPECT_TRUE(dest);
    return DestinationToScript(*dest);
}

/** Weight of one signed input as it stands in a transaction with witness data. */
int64_t SignedInputWeight(const CTxIn& txin)
{
    const int64_t script_len{static_cast<int64_t>(txin.scriptSig.size())};
    int64_t witness{static_cast<int64_t>(CompactSizeLength(txin.scriptWitness.stack.size()))};
    for (const auto& item : txin.scriptWitness.stack) {
        witness += CompactSizeLength(item.size()) + static_cast<int64_t>(item.size());
    }
    return (36 + 4 + CompactSizeLength(script_len) + script_len) * WITNESS_SCALE_FACTOR + witness;
}

TEST_F(SizeEstimationTest, EstimateCoversTheSignedInputOfEachKind)
{
    auto wallet{MakeDescriptorWallet()};
    for (OutputType type : ALL_OUTPUT_TYPES) {
        const CScript mine{NewScript(*wallet, type)};
        const CTransactionRef funding{MakeSpend(FOREIGN_OUTPOINT, mine, 100000, static_cast<uint32_t>(type))};
        ASSERT_NE(wallet->AddToWallet(funding, WalletTxInMempool{}), nullptr);
        const auto desc{InferSpendingDescriptor(*wallet, nullptr, mine)};
        ASSERT_TRUE(desc) << OutputTypeName(type);
        const auto estimate{MaxSignedInputWeight(*desc, std::nullopt, nullptr, true, true)};
        ASSERT_TRUE(estimate) << OutputTypeName(type);
        // Several signatures, since low-R grinding leaves the length to chance within one byte.
        for (uint32_t lock_time = 0; lock_time < 8; ++lock_time) {
            CMutableTransaction spend{*MakeSpend(COutPoint{funding->GetHash(), 0}, mine, 90000, lock_time)};
            {
                LOCK(wallet->m_wallet_mutex);
                ASSERT_TRUE(wallet->SignWithWalletCoins(spend));
            }
            const int64_t measured{SignedInputWeight(spend.vin[0])};
            EXPECT_GE(*estimate, measured) << OutputTypeName(type);
            // A low-R signature is 71 bytes at most and never shorter than 70 in practice: one byte of slack,
            // charged at 4 units outside the witness.
            EXPECT_LE(*estimate - measured, WITNESS_SCALE_FACTOR) << OutputTypeName(type);
        }
    }
}

TEST_F(SizeEstimationTest, WitnessKeyHashInputWeights)
{
    auto wallet{MakeDescriptorWallet()};
    const CScript mine{NewScript(*wallet, OutputType::BECH32)};
    const auto desc{InferSpendingDescriptor(*wallet, nullptr, mine)};
    ASSERT_TRUE(desc);
    EXPECT_TRUE(IsWitnessDescriptor(*desc));
    // 106 (low-R) or 107 (maximum-size) satisfaction weight + 164 + one byte of stack count.
    EXPECT_EQ(MaxSignedInputWeight(*desc, std::nullopt, nullptr, true, true), 271);
    EXPECT_EQ(MaxSignedInputWeight(*desc, std::nullopt, nullptr, true, false), 272);
    EXPECT_EQ(EstimateMaxSignedInputSize(CTxOut{1000, mine}, *wallet), 68);

    // Watch-only inclusion and external inputs both assume maximum-size signatures.
    CoinControl watch;
    watch.m_include_watch_only = true;
    EXPECT_EQ(MaxSignedInputWeight(*desc, std::nullopt, &watch, true, true), 272);
    CoinControl external;
    external.SelectInput(FOREIGN_OUTPOINT).SetTxOut(CTxOut{1000, mine});
    const CTxIn ext_in{FOREIGN_OUTPOINT};
    EXPECT_EQ(MaxSignedInputWeight(*desc, ext_in, &external, true, true), 272);
    EXPECT_EQ(MaxSignedInputWeight(*desc, CTxIn{COutPoint{}}, &external, true, true), 271);

    // No solving data: nothing to estimate.
    const CScript foreign{DestinationToScript(WitnessV0KeyHash{Blob160{"0303030303030303030303030303030303030303"}})};
    EXPECT_EQ(EstimateMaxSignedInputSize(CTxOut{1000, foreign}, *wallet), -1);
    EXPECT_EQ(EstimateMaxSignedInputSize(CTxOut{1000, mine}, COutPoint{}, nullptr, true, nullptr), -1);
}

TEST_F(SizeEstimationTest, LegacyInputPaysForTheEmptyStackOnlyBesideWitnessInputs)
{
    auto wallet{MakeDescriptorWallet()};
    const CScript legacy{NewScript(*wallet, OutputType::LEGACY)};
    const auto desc{InferSpendingDescriptor(*wallet, nullptr, legacy)};
    ASSERT_TRUE(desc);
    EXPECT_FALSE(IsWitnessDescriptor(*desc));
    const auto without{MaxSignedInputWeight(*desc, std::nullopt, nullptr, false, true)};
    const auto with{MaxSignedInputWeight(*desc, std::nullopt, nullptr, true, true)};
    ASSERT_TRUE(without && with);
    EXPECT_EQ(*with, *without + 1);
    // Measured alone, an input always carries that unit.
    EXPECT_EQ(EstimateMaxSignedInputSize(CTxOut{1000, legacy}, *wallet), (*with + 3) / 4);
}

TEST_F(SizeEstimationTest, TransactionEstimates)
{
    auto wallet{MakeDescriptorWallet()};
    const CScript wit{NewScript(*wallet, OutputType::BECH32)};
    const CScript legacy{NewScript(*wallet, OutputType::LEGACY)};
    const auto wit_desc{InferSpendingDescriptor(*wallet, nullptr, wit)};
    const auto legacy_desc{InferSpendingDescriptor(*wallet, nullptr, legacy)};
    ASSERT_TRUE(wit_desc && legacy_desc);
    const int64_t wit_w{*MaxSignedInputWeight(*wit_desc, std::nullopt, nullptr, true, true)};
    const int64_t leg_w_plain{*MaxSignedInputWeight(*legacy_desc, std::nullopt, nullptr, false, true)};
    const int64_t leg_w_wit{leg_w_plain + 1};

    struct Case {
        size_t n_wit;
        size_t n_legacy;
        std::vector<size_t> output_script_lens;
    };
    const std::vector<Case> cases{
        {1, 0, {22}},
        {0, 1, {0}},       // no witness: no marker and flag; an empty script adds 36 units
        {1, 1, {0, 25}},   // the legacy input pays its empty stack count
        {253, 0, {22}},    // three-byte input count
        {0, 0, {}},        // nothing to measure
    };
    for (const Case& c : cases) {
        CMutableTransaction mtx;
        std::vector<CTxOut> spent;
        for (size_t i = 0; i < c.n_wit; ++i) {
            mtx.vin.emplace_back(COutPoint{Txid::FromUint256(uint256::FromByte(1)), static_cast<uint32_t>(i)});
            spent.emplace_back(1000, wit);
        }
        for (size_t i = 0; i < c.n_legacy; ++i) {
            mtx.vin.emplace_back(COutPoint{Txid::FromUint256(uint256::FromByte(2)), static_cast<uint32_t>(i)});
            spent.emplace_back(1000, legacy);
        }
        for (size_t len : c.output_script_lens) { CScript s; for (size_t k = 0; k < len; ++k) s << OP_1; mtx.vout.emplace_back(500, s); }
        const bool has_witness{c.n_wit > 0};
        int64_t expected{(8 + CompactSizeLength(mtx.vin.size()) + CompactSizeLength(mtx.vout.size())) * 4};
        if (has_witness) expected += 2;
        for (size_t len : c.output_script_lens) expected += 4 * (8 + CompactSizeLength(len) + static_cast<int64_t>(len));
        expected += static_cast<int64_t>(c.n_wit) * wit_w;
        expected += static_cast<int64_t>(c.n_legacy) * (has_witness ? leg_w_wit : leg_w_plain);
        const SignedTxSize size{EstimateMaxSignedTxSize(CTransaction{mtx}, *wallet, spent, nullptr)};
        EXPECT_EQ(size.weight, expected) << c.n_wit << " " << c.n_legacy;
        EXPECT_EQ(size.vsize, (expected + 3) / 4);
    }
    // 253 inputs: 4 x (8 + 3 + 1) base units.
    CMutableTransaction many;
    many.vin.resize(253);
    EXPECT_EQ(EstimateMaxSignedTxSize(CTransaction{many}, *wallet, {}, nullptr).weight, 48);
}

TEST_F(SizeEstimationTest, RecordedWeightsAndLookups)
{
    auto wallet{MakeDescriptorWallet()};
    const CScript legacy{NewScript(*wallet, OutputType::LEGACY)};
    // A foreign key hash: its inferred address descriptor is legacy, so no input brings witness data.
    const CScript foreign{DestinationToScript(PKHash{Blob160{"0505050505050505050505050505050505050505"}})};
    const CTransactionRef funding{MakeSpend(FOREIGN_OUTPOINT, legacy, 100000)};
    ASSERT_NE(wallet->AddToWallet(funding, WalletTxInMempool{}), nullptr);
    const COutPoint own{funding->GetHash(), 0};
    const COutPoint external{Txid::FromUint256(uint256::FromByte(4)), 0};

    CMutableTransaction mtx;
    mtx.vin.emplace_back(own);
    mtx.vin.emplace_back(external);
    mtx.vout.emplace_back(500, CScript{});
    const CTransaction tx{mtx};

    LOCK(wallet->m_wallet_mutex);
    // The external output is neither in the wallet nor recorded.
    EXPECT_EQ(EstimateMaxSignedTxSize(tx, *wallet, nullptr).weight, -1);
    CoinControl cc;
    cc.SelectInput(external).SetTxOut(CTxOut{700, foreign});
    // Recorded, but without solving data.
    EXPECT_EQ(EstimateMaxSignedTxSize(tx, *wallet, &cc).weight, -1);
    // A recorded weight is used without solving data, and plays no part in the witness decision.
    cc.SetInputWeight(external, 400);
    cc.SetInputWeight(own, 1000);
    const SignedTxSize size{EstimateMaxSignedTxSize(tx, *wallet, &cc)};
    EXPECT_EQ(size.weight, (8 + 1 + 1) * 4 + 36 + 400 + 1000);
    EXPECT_EQ(size.vsize, (size.weight + 3) / 4);
    // An index past the parent's outputs cannot be measured.
    CMutableTransaction beyond;
    beyond.vin.emplace_back(COutPoint{funding->GetHash(), 5});
    EXPECT_EQ(EstimateMaxSignedTxSize(CTransaction{beyond}, *wallet, &cc).weight, -1);
}

TEST_F(SizeEstimationTest, ExternalSignerWalletAssumesFullSignatures)
{
    auto wallet{MakeDescriptorWallet()};
    const CScript mine{NewScript(*wallet, OutputType::BECH32)};
    CMutableTransaction mtx;
    mtx.vin.emplace_back(FOREIGN_OUTPOINT);
    const int64_t before{EstimateMaxSignedTxSize(CTransaction{mtx}, *wallet, {CTxOut{1, mine}}, nullptr).weight};
    wallet->SetWalletFlag(WALLET_FLAG_EXTERNAL_SIGNER);
    const int64_t after{EstimateMaxSignedTxSize(CTransaction{mtx}, *wallet, {CTxOut{1, mine}}, nullptr).weight};
    EXPECT_EQ(after, before + 1);
}

} // namespace
} // namespace wallet
