// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <signet.h>

#include <consensus/merkle.h>
#include <logging.h>
#include <script/interpreter.h>
#include <script/sigchecker.h>
#include <script/sighash.h>
#include <streams.h>
#include <validation.h>

#include <algorithm>
#include <exception>

namespace {

//! P2SH, strict DER, null dummy and witness.
constexpr uint32_t BLOCK_SCRIPT_VERIFY_FLAGS{SCRIPT_VERIFY_P2SH | SCRIPT_VERIFY_STRICT_DER | SCRIPT_VERIFY_NULL_DUMMY |
                                             SCRIPT_VERIFY_WITNESS};

/**
 * Copies the commitment script with the solution cut from the first push that carries one: that
 * push keeps only SIGNET_HEADER. Every push is written back in its canonical form.
 */
bool FetchAndClearCommitmentSection(std::span<const unsigned char> header, CScript& witness_commitment,
                                    std::vector<unsigned char>& result)
{
    CScript replacement;
    bool found{false};
    CScript::const_iterator pc{witness_commitment.begin()};
    std::vector<unsigned char> pushdata;
    while (pc < witness_commitment.end()) {
        ScriptOpcode opcode;
        // An opcode or push that cannot be read ends the walk. Nothing from that point on is
        // copied, so if a solution was already found, the replacement script stops there too.
        if (!ReadScriptOp(pc, witness_commitment.end(), opcode, &pushdata)) break;
        // Opcodes that leave no data, OP_0 among them, go to the else branch and are copied as
        // they are.
        if (!pushdata.empty()) {
            // The size test is strict: a push holding just the 4 header bytes is ordinary data,
            // not an empty solution. A 14-byte push that starts with the header yields a 10-byte
            // solution and is cut to 4 bytes. Later pushes with the header stay whole and so
            // remain part of what is signed.
            if (!found && pushdata.size() > header.size() && std::equal(header.begin(), header.end(), pushdata.begin())) {
                result.assign(pushdata.begin() + header.size(), pushdata.end());
                pushdata.resize(header.size());
                found = true;
            }
            replacement.PushData(pushdata);
        } else {
            replacement << opcode;
        }
    }
    // Without a solution the script keeps its exact bytes, because the rewritten copy could differ
    // in how its pushes are encoded.
    if (found) witness_commitment = replacement;
    return found;
}

uint256 ComputeModifiedMerkleRoot(const CMutableTransaction& cb, const CBlock& block)
{
    std::vector<uint256> leaves;
    leaves.reserve(block.vtx.size());
    // Leaf 0 comes from the edited coinbase, since a signature cannot cover the bytes that contain
    // it. The other leaves are the block's own transaction ids.
    leaves.push_back(cb.ComputeTxid().ToUint256());
    for (size_t i{1}; i < block.vtx.size(); ++i) leaves.push_back(block.vtx[i]->GetHash().ToUint256());
    return MerkleRootOf(std::move(leaves));
}

} // namespace

std::optional<SignetTxs> SignetTxs::Create(const CBlock& block, const CScript& challenge)
{
    CMutableTransaction tx_to_spend;
    tx_to_spend.version = 0;
    tx_to_spend.nLockTime = 0;
    tx_to_spend.vin.emplace_back(COutPoint{}, CScript{} << OP_0, 0);
    tx_to_spend.vout.emplace_back(0, challenge);

    CMutableTransaction tx_spending;
    tx_spending.version = 0;
    tx_spending.nLockTime = 0;
    // The outpoint is a placeholder until tx_to_spend is complete and its txid can be computed.
    tx_spending.vin.emplace_back(COutPoint{}, CScript{}, 0);
    tx_spending.vout.emplace_back(0, CScript{} << OP_RETURN);

    // This must come before at(0), which throws on an empty vector.
    if (block.vtx.empty()) return std::nullopt;
    // Works on a copy of the coinbase, so the block under test is never altered.
    CMutableTransaction modified_cb{*block.vtx.at(0)};
    const std::optional<size_t> cidx{GetWitnessCommitmentIndex(block)};
    if (!cidx) return std::nullopt;

    CScript& witness_commitment{modified_cb.vout.at(*cidx).scriptPubKey};
    std::vector<unsigned char> signet_solution;
    // A missing solution is not an error: scriptSig and witness stay empty, and whether that is
    // enough is left to the challenge script.
    if (FetchAndClearCommitmentSection(SIGNET_HEADER, witness_commitment, signet_solution)) {
        try {
            SpanReader reader{signet_solution};
            reader >> tx_spending.vin[0].scriptSig;
            reader >> tx_spending.vin[0].scriptWitness.stack;
            // Leftover bytes make the solution malformed. They were cut out of the commitment
            // along with it, so nothing that is signed would account for them.
            if (!reader.empty()) return std::nullopt;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    const uint256 signet_merkle{ComputeModifiedMerkleRoot(modified_cb, block)};
    DataStream block_data{};
    // Clears the top bit of the version, so the signature does not depend on it: 0xa0000000 is
    // written as 0x20000000.
    block_data << static_cast<int32_t>(block.nVersion & 0x7fffffff);
    block_data << block.hashPrevBlock;
    block_data << signet_merkle;
    // Neither nBits nor the nonce is written, so the nonce can still change after signing without
    // invalidating the solution.
    block_data << block.nTime;
    tx_to_spend.vin[0].scriptSig.PushData(
        std::span<const unsigned char>{reinterpret_cast<const unsigned char*>(block_data.data()), block_data.size()});
    // Must follow the scriptSig push above, because the txid covers it. Through this hash the
    // spending input commits to the block data.
    tx_spending.vin[0].prevout = COutPoint{tx_to_spend.ComputeTxid(), 0};

    return SignetTxs{CTransaction{tx_to_spend}, CTransaction{tx_spending}};
}

bool CheckSignetBlockSolution(const CBlock& block, const Consensus::Params& consensus_params)
{
    if (block.GetHash() == consensus_params.hashGenesisBlock) return true;

    const CScript challenge(consensus_params.signet_challenge.begin(), consensus_params.signet_challenge.end());
    const std::optional<SignetTxs> signet_txs{SignetTxs::Create(block, challenge)};
    if (!signet_txs) {
        LogDebug(VXLog::LogFlags::VALIDATION, "CheckSignetBlockSolution: Errors in block (block solution parse failure)\n");
        return false;
    }

    const CScript& scriptSig{signet_txs->m_to_sign.vin[0].scriptSig};
    const CScriptWitness& witness{signet_txs->m_to_sign.vin[0].scriptWitness};

    PrecomputedTransactionData txdata;
    // One spent output is passed because m_to_sign has exactly one input.
    txdata.Prepare(signet_txs->m_to_sign, {signet_txs->m_to_spend.vout[0]});
    // The amount has to match the zero value of the output being spent, since witness v0 signature
    // hashes include it.
    const GenericTransactionSignatureChecker<CTransaction> checker{&signet_txs->m_to_sign, /*input_index=*/0,
                                                                   /*amount=*/0, txdata, MissingDataBehavior::STOP_PROCESS};
    if (!VerifyInputScript(scriptSig, challenge, &witness, BLOCK_SCRIPT_VERIFY_FLAGS, checker)) {
        LogDebug(VXLog::LogFlags::VALIDATION, "CheckSignetBlockSolution: Errors in block (block solution invalid)\n");
        return false;
    }
    return true;
}
