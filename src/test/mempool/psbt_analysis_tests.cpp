// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <chainparams.h>
#include <node/psbt.h>
#include <pubkey.h>
#include <script/script.h>
#include <test/lib/scoped_chain.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

using node::AnalyzePSBT;
using node::PSBTAnalysis;

namespace {
// Checks what AnalyzePSBT reports for transactions without inputs, with partly known inputs, and
// with invalid amounts or spent outputs. Make builds a bare transaction whose inputs point at
// invented transactions and whose outputs pay to KEY_G. A test then fills in the PSBT fields it
// needs, such as witness_utxo and bip32_derivs, and compares roles, fee, size estimate or error.
// Nothing is signed here, so SIGNER is the furthest role an input reaches.
const CPubKey KEY_G{*TryParseHexBytes("0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798")};

// Witness version 0 and a push of the 20-byte key hash make 22 script bytes. With 8 value bytes
// and 1 length byte an output takes 31, the 31 in the size sum of NoInputs.
CScript P2WPKHOf(const CPubKey& key)
{
    const CKeyID id = key.GetKeyId();
    CScript script;
    script << 0;
    script.PushData(std::vector<unsigned char>(id.begin(), id.end()));
    return script;
}

// Only the first id byte varies. Make passes i + 1, so the first input does not get an all-zero
// id; the cast wraps, so a 257th input would repeat the id of the first.
COutPoint Prevout(unsigned char n)
{
    uint256 id;
    id.begin()[0] = n;
    return COutPoint{Txid::FromUint256(id), 0};
}

PartiallySignedTransaction Make(size_t inputs, std::vector<CAmount> outputs)
{
    CMutableTransaction mtx;
    for (size_t i = 0; i < inputs; ++i) mtx.vin.emplace_back(Prevout(static_cast<unsigned char>(i + 1)));
    for (CAmount v : outputs) mtx.vout.emplace_back(v, P2WPKHOf(KEY_G));
    return PartiallySignedTransaction{mtx};
}
class PsbtAnalysisTest : public ::testing::Test
{
protected:
    const ScopedChain m_selected_chain{ChainKind::REGTEST};
};
} // namespace

TEST_F(PsbtAnalysisTest, NoInputs)
{
    const PSBTAnalysis a = AnalyzePSBT(Make(0, {1000}));
    EXPECT_TRUE(a.error.empty());
    EXPECT_EQ(a.next, PSBTRole::EXTRACTOR);
    // Nothing in and 1000 out: the negative fee is reported, not treated as an error.
    EXPECT_EQ(a.fee, -1000);
    // 4 version + 1 + 1 + 31 + 4 lock time = 41 bytes, no witness.
    EXPECT_EQ(a.estimated_vsize, 41u);
    // Integer division cuts toward zero: -1000000 / 41 gives -24390.
    EXPECT_EQ(a.estimated_feerate, CFeeRate{-1000 * 1000 / 41});
}

TEST_F(PsbtAnalysisTest, RolesOfInputs)
{
    // Input 0: spent output unknown. Input 1: key known, signature missing. Input 2: nothing known
    // about the key.
    PartiallySignedTransaction psbt = Make(3, {1000});
    psbt.inputs[1].witness_utxo = CTxOut{5000, P2WPKHOf(KEY_G)};
    // The entry ties a public key to the key hash in the script. An empty origin is enough to move
    // the input from UPDATER to SIGNER.
    psbt.inputs[1].bip32_derivs.emplace(KEY_G, KeyOrigin{});
    psbt.inputs[2].witness_utxo = CTxOut{5000, P2WPKHOf(KEY_G)};
    const PSBTAnalysis a = AnalyzePSBT(psbt);
    ASSERT_TRUE(a.error.empty()) << a.error;
    ASSERT_EQ(a.inputs.size(), 3u);
    EXPECT_FALSE(a.inputs[0].has_utxo);
    EXPECT_EQ(a.inputs[0].next, PSBTRole::UPDATER);
    EXPECT_TRUE(a.inputs[1].has_utxo);
    EXPECT_EQ(a.inputs[1].next, PSBTRole::SIGNER);
    ASSERT_EQ(a.inputs[1].missing_sigs.size(), 1u);
    EXPECT_EQ(a.inputs[1].missing_sigs[0], KEY_G.GetKeyId());
    EXPECT_EQ(a.inputs[2].next, PSBTRole::UPDATER);
    EXPECT_EQ(a.inputs[2].missing_pubkeys.size(), 1u);
    // The whole is only as far as its least advanced input, and one unknown spent value (input 0)
    // is enough to leave the fee unset.
    EXPECT_EQ(a.next, PSBTRole::UPDATER);
    EXPECT_FALSE(a.fee);
    EXPECT_FALSE(a.estimated_vsize);

    // Every spent output known but a key unknown: a fee, no estimate.
    PartiallySignedTransaction known = Make(1, {1000});
    known.inputs[0].witness_utxo = CTxOut{5000, P2WPKHOf(KEY_G)};
    const PSBTAnalysis b = AnalyzePSBT(known);
    EXPECT_EQ(b.next, PSBTRole::UPDATER);
    EXPECT_EQ(b.fee, 4000);
    EXPECT_FALSE(b.estimated_vsize);
    EXPECT_FALSE(b.estimated_feerate);
    // With the key known the estimate signs with placeholders and completes.
    known.inputs[0].bip32_derivs.emplace(KEY_G, KeyOrigin{});
    const PSBTAnalysis c = AnalyzePSBT(known);
    EXPECT_EQ(c.next, PSBTRole::SIGNER);
    EXPECT_EQ(c.fee, 4000);
    ASSERT_TRUE(c.estimated_vsize);
    // The rate is derived from the reported size, so the test does not pin the size of the
    // placeholder signature.
    EXPECT_EQ(c.estimated_feerate, CFeeRate(4000, static_cast<uint32_t>(*c.estimated_vsize)));
}

TEST_F(PsbtAnalysisTest, InvalidPsbts)
{
    CScript op_return;
    op_return << OP_RETURN;
    CScript huge(std::vector<unsigned char>(10'001, 0x51));
    // One byte shorter than huge and still spendable: its case gets past the input checks and
    // fails on the output amount of -1 instead.
    CScript limit(std::vector<unsigned char>(10'000, 0x51));
    struct Case {
        CTxOut spent;
        CAmount out_value;
        std::string error;
    };
    const std::vector<Case> cases{
        {CTxOut{2'100'000'000'000'001, P2WPKHOf(KEY_G)}, 1, "PSBT is not valid. Input 2 has invalid value"},
        {CTxOut{1000, op_return}, 1, "PSBT is not valid. Input 2 spends unspendable output"},
        {CTxOut{1000, huge}, 1, "PSBT is not valid. Input 2 spends unspendable output"},
        {CTxOut{1000, limit}, -1, "PSBT is not valid. Output amount invalid"},
    };
    for (const Case& c : cases) {
        PartiallySignedTransaction psbt = Make(3, {c.out_value});
        // Inputs 0 and 1 are valid, so the error has to name the right index, 2.
        psbt.inputs[0].witness_utxo = CTxOut{1000, P2WPKHOf(KEY_G)};
        psbt.inputs[1].witness_utxo = CTxOut{1000, P2WPKHOf(KEY_G)};
        psbt.inputs[2].witness_utxo = c.spent;
        const PSBTAnalysis a = AnalyzePSBT(psbt);
        EXPECT_EQ(a.error, c.error);
        // An error discards what was found for the valid inputs as well.
        EXPECT_TRUE(a.inputs.empty());
        EXPECT_EQ(a.next, PSBTRole::CREATOR);
        EXPECT_FALSE(a.fee);
    }
    // Input values whose sum leaves the money range.
    PartiallySignedTransaction sum = Make(2, {1});
    sum.inputs[0].witness_utxo = CTxOut{2'000'000'000'000'000, P2WPKHOf(KEY_G)};
    // Each value passes alone; the running total becomes 2'100'000'000'000'001 at input 1, so that
    // input is blamed.
    sum.inputs[1].witness_utxo = CTxOut{100'000'000'000'001, P2WPKHOf(KEY_G)};
    EXPECT_EQ(AnalyzePSBT(sum).error, "PSBT is not valid. Input 1 has invalid value");
    // A previous transaction too short for the outpoint.
    PartiallySignedTransaction prevout = Make(1, {1});
    CMutableTransaction prev;
    prev.vout.emplace_back(1, CScript{});
    prevout.inputs[0].non_witness_utxo = MakeTransactionRef(prev);
    // prev has one output, so index 1 is past its end. Its id does not match the outpoint either,
    // so the index must be checked before the id for this error to appear.
    prevout.tx->vin[0].prevout.n = 1;
    EXPECT_EQ(AnalyzePSBT(prevout).error, "PSBT is not valid. Input 0 specifies invalid prevout");
    // Long enough but another transaction: the input only lacks its spent output.
    prevout.tx->vin[0].prevout.n = 0;
    const PSBTAnalysis other = AnalyzePSBT(prevout);
    EXPECT_TRUE(other.error.empty());
    EXPECT_EQ(other.inputs[0].next, PSBTRole::UPDATER);
}
