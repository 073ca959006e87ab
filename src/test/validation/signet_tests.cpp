// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <signet.h>

#include <consensus/merkle.h>
#include <key.h>
#include <script/interpreter.h>
#include <script/sighash.h>
#include <streams.h>
#include <test/lib/chain_builder.h>
#include <validation.h>

#include <gtest/gtest.h>

namespace {

/** The 38-byte witness commitment script of the block with `extra` appended. */
CBlock BlockWithCommitment(const std::vector<unsigned char>& extra, bool commitment = true)
{
    CMutableTransaction cb;
    cb.vin.emplace_back(COutPoint{});
    cb.vin[0].scriptSig = CScript{} << OP_1 << OP_0;
    cb.vout.emplace_back(50 * COIN, test::TrueScript());
    if (commitment) {
        std::vector<unsigned char> script(WITNESS_COMMITMENT_HEADER.begin(), WITNESS_COMMITMENT_HEADER.end());
        script.resize(38, 0x11);
        script.insert(script.end(), extra.begin(), extra.end());
        cb.vout.emplace_back(0, CScript(script.begin(), script.end()));
    }
    CBlock block;
    block.nVersion = 0x20000000;
    block.hashPrevBlock = uint256::ONE;
    block.nTime = 1'760'000'000;
    block.vtx.push_back(MakeTransactionRef(std::move(cb)));
    block.hashMerkleRoot = BlockTxMerkleRoot(block);
    return block;
}

std::vector<unsigned char> Push(const std::vector<unsigned char>& data)
{
    CScript s;
    s.PushData(data);
    return {s.begin(), s.end()};
}

std::vector<unsigned char> Solution(const CScript& script_sig, const std::vector<std::vector<unsigned char>>& witness)
{
    DataStream s{};
    s << script_sig << witness;
    std::vector<unsigned char> out(SIGNET_HEADER.begin(), SIGNET_HEADER.end());
    for (std::byte b : std::span{s}) out.push_back(std::to_integer<unsigned char>(b));
    return out;
}

Consensus::Params SignetParams(const CScript& challenge)
{
    Consensus::Params params{CChainParams::MakeRegTest({})->GetConsensus()};
    params.fSignetBlocks = true;
    params.signet_challenge.assign(challenge.begin(), challenge.end());
    return params;
}

} // namespace

TEST(Signet, SolutionExtraction)
{
    const Consensus::Params trivial{SignetParams(test::TrueScript())};
    // No witness commitment: parse failure even for a challenge anyone meets.
    EXPECT_FALSE(SignetTxs::Create(BlockWithCommitment({}, false), test::TrueScript()));
    EXPECT_FALSE(CheckSignetBlockSolution(BlockWithCommitment({}, false), trivial));
    // A commitment without any solution meets a challenge that needs no signature.
    EXPECT_TRUE(CheckSignetBlockSolution(BlockWithCommitment({}), trivial));
    // Exactly the four header bytes are no solution.
    const std::vector<unsigned char> header(SIGNET_HEADER.begin(), SIGNET_HEADER.end());
    const auto just_header{SignetTxs::Create(BlockWithCommitment(Push(header)), test::TrueScript())};
    ASSERT_TRUE(just_header);
    EXPECT_TRUE(just_header->m_to_sign.vin[0].scriptSig.empty());
    // A solution is read into the spending input.
    const CScript sig_script{CScript{} << OP_1};
    const auto with{SignetTxs::Create(BlockWithCommitment(Push(Solution(sig_script, {{0x05}}))), test::TrueScript())};
    ASSERT_TRUE(with);
    EXPECT_EQ(with->m_to_sign.vin[0].scriptSig, sig_script);
    EXPECT_EQ(with->m_to_sign.vin[0].scriptWitness.stack, (std::vector<std::vector<unsigned char>>{{0x05}}));
    EXPECT_EQ(with->m_to_spend.vin[0].scriptSig.size(), 2u + 72u);
    // One byte too many after the witness stack: parse failure.
    std::vector<unsigned char> trailing{Solution(sig_script, {{0x05}})};
    trailing.push_back(0x00);
    EXPECT_FALSE(SignetTxs::Create(BlockWithCommitment(Push(trailing)), test::TrueScript()));
    EXPECT_FALSE(CheckSignetBlockSolution(BlockWithCommitment(Push(trailing)), trivial));
}

TEST(Signet, NonCanonicalPushesAreReencoded)
{
    // OP_PUSHDATA1 for 4 bytes, then the solution push.
    std::vector<unsigned char> extra{OP_PUSHDATA1, 0x04, 0xde, 0xad, 0xbe, 0xef};
    const std::vector<unsigned char> solution{Push(Solution(CScript{}, {}))};
    extra.insert(extra.end(), solution.begin(), solution.end());
    const CBlock block{BlockWithCommitment(extra)};
    const auto txs{SignetTxs::Create(block, test::TrueScript())};
    ASSERT_TRUE(txs);
    // The coinbase as the signer must rebuild it: canonical 4-byte push, then the bare header push.
    std::vector<unsigned char> expected_extra{0x04, 0xde, 0xad, 0xbe, 0xef, 0x04};
    expected_extra.insert(expected_extra.end(), SIGNET_HEADER.begin(), SIGNET_HEADER.end());
    const CBlock modified{BlockWithCommitment(expected_extra)};
    const uint256 root{modified.vtx[0]->GetHash().ToUint256()};
    const CScript& data{txs->m_to_spend.vin[0].scriptSig};
    ASSERT_EQ(data.size(), 74u);
    EXPECT_EQ(data[0], OP_0);
    EXPECT_EQ(data[1], 72);
    EXPECT_TRUE(std::equal(root.begin(), root.end(), data.begin() + 2 + 4 + 32));
}

TEST(Signet, SignedChallenge)
{
    const EllipticCurveContext ecc;
    CKey key;
    std::vector<unsigned char> secret(32, 0x01);
    key.Set(secret, /*compressed=*/true);
    const CPubKey pub{key.DerivePublicKey()};
    CScript challenge;
    challenge.PushData(std::span<const unsigned char>{pub.data(), pub.size()});
    challenge << OP_CHECKSIG;
    const Consensus::Params params{SignetParams(challenge)};

    const std::vector<unsigned char> header(SIGNET_HEADER.begin(), SIGNET_HEADER.end());
    const auto sign_block{[&](const CBlock& unsigned_block) {
        const auto txs{SignetTxs::Create(unsigned_block, challenge)};
        EXPECT_TRUE(txs);
        const uint256 hash{ComputeSignatureHash(challenge, txs->m_to_sign, 0, 1 /*ALL*/, 0, SigVersion::BASE)};
        std::vector<unsigned char> sig;
        EXPECT_TRUE(key.SignEcdsa(hash, sig));
        sig.push_back(1);
        CScript script_sig;
        script_sig.PushData(sig);
        return Solution(script_sig, {});
    }};
    // Signed over the block with a bare header push, which is what the solution is cut down to.
    CBlock block{BlockWithCommitment(Push(header))};
    const std::vector<unsigned char> solution{sign_block(block)};
    CBlock signed_block{BlockWithCommitment(Push(solution))};
    EXPECT_TRUE(CheckSignetBlockSolution(signed_block, params));
    // Nonce and bits are not covered; the time is.
    signed_block.nNonce += 7;
    signed_block.nBits = 0x1d00ffff;
    EXPECT_TRUE(CheckSignetBlockSolution(signed_block, params));
    signed_block.nTime += 1;
    EXPECT_FALSE(CheckSignetBlockSolution(signed_block, params));
    // Without a solution the signature challenge is not met.
    EXPECT_FALSE(CheckSignetBlockSolution(block, params));
    // CheckBlock turns it into its consensus reason when the proof of work is checked.
    BlockValidationState state;
    EXPECT_FALSE(CheckBlock(block, state, params, /*check_pow=*/true, /*check_merkle_root=*/false));
}

TEST(WitnessCommitment, AddedOnceAndReservedValueFromSegwitHeight)
{
    test::ChainBuilder chain;
    CBlock block{chain.MakeBlock(*chain.Tip())};
    const std::vector<unsigned char> script{chain.Chainman().AddWitnessCommitment(block, chain.Tip())};
    ASSERT_EQ(script.size(), 38u);
    const std::optional<size_t> pos{GetWitnessCommitmentIndex(block)};
    ASSERT_TRUE(pos);
    EXPECT_EQ(*pos, block.vtx[0]->vout.size() - 1);
    EXPECT_EQ(block.vtx[0]->vin[0].scriptWitness.stack, (std::vector<std::vector<unsigned char>>{std::vector<unsigned char>(32, 0)}));
    // The commitment: double SHA-256 of the witness root (coinbase leaf zero) and the reserved value.
    BlockValidationState state;
    chain.Finish(block);
    EXPECT_TRUE(CheckWitnessMalleation(block, true, state)) << state.ToString();
    // Already committed: unchanged, nothing returned.
    const CTransactionRef before{block.vtx[0]};
    EXPECT_TRUE(chain.Chainman().AddWitnessCommitment(block, chain.Tip()).empty());
    EXPECT_EQ(block.vtx[0]->GetWitnessTxid(), before->GetWitnessTxid());

    // With several matching outputs the last one is the commitment.
    CMutableTransaction cb{*block.vtx[0]};
    cb.vout.push_back(cb.vout[*pos]);
    block.vtx[0] = MakeTransactionRef(std::move(cb));
    EXPECT_EQ(GetWitnessCommitmentIndex(block), block.vtx[0]->vout.size() - 1);

    // Below the segwit height no reserved value is added, commitment or not.
    CChainParams::RegTestOptions opts;
    opts.activation_heights[Consensus::BURIED_SEGWIT] = 5;
    test::ChainBuilder late{opts};
    CBlock early{late.MakeBlock(*late.Tip())};
    EXPECT_FALSE(late.Chainman().AddWitnessCommitment(early, late.Tip()).empty());
    EXPECT_TRUE(early.vtx[0]->vin[0].scriptWitness.stack.empty());
}

