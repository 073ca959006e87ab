// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Signature hashes of arbitrary transactions: every input under every signature version, with
// script codes, hash types and spent outputs taken from the input. No hash may fail loudly when
// its data is complete; the unified hash may refuse but never stops the process.

#include <primitives/transaction.h>
#include <script/interpreter.h>
#include <script/sighash.h>
#include <streams.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    DataStream stream{std::span<const unsigned char>{data, size}};
    CMutableTransaction tx;
    std::vector<unsigned char> code_bytes;
    try {
        stream >> TX_WITH_WITNESS(tx);
        stream >> code_bytes;
    } catch (const std::ios_base::failure&) {
        return 0;
    }
    if (tx.vin.empty() || tx.vin.size() > 64) return 0;
    const CScript code{std::span<const unsigned char>{code_bytes}};

    // Spent outputs: the transaction's own outputs, cycled (they may or may not be taproot).
    std::vector<CTxOut> spent;
    for (size_t i = 0; i < tx.vin.size(); ++i) {
        spent.push_back(tx.vout.empty() ? CTxOut{0, code} : tx.vout[i % tx.vout.size()]);
    }
    PrecomputedTransactionData txdata;
    txdata.Prepare(tx, std::move(spent), /*force=*/true);
    const PrecomputedTransactionData partial{tx};

    const uint8_t hash_type = code_bytes.empty() ? 1 : code_bytes.back();
    for (unsigned int in = 0; in < tx.vin.size(); ++in) {
        // A midstate cache serves one input, as it does inside a checker.
        SighashMidstateCache midstate;
        for (int round = 0; round < 2; ++round) {
            const uint256 legacy = ComputeSignatureHash(code, tx, in, hash_type, 0, SigVersion::BASE, &txdata, &midstate);
            if (legacy != ComputeSignatureHash(code, tx, in, hash_type, 0, SigVersion::BASE)) __builtin_trap();
        }
        ComputeSignatureHash(code, tx, in, hash_type, 1000, SigVersion::WITNESS_V0, &txdata);

        ScriptExecContext execdata;
        execdata.m_annex_init = true;
        execdata.m_tapleaf_hash_init = true;
        execdata.m_codeseparator_pos_init = true;
        uint256 hash;
        for (SigVersion sigversion : {SigVersion::TAPROOT, SigVersion::TAPSCRIPT}) {
            ComputeSchnorrSignatureHash(hash, execdata, tx, in, hash_type, sigversion, txdata, MissingDataBehavior::STOP_PROCESS);
        }
        for (SigVersion sigversion : {SigVersion::BASE, SigVersion::WITNESS_V0, SigVersion::TAPROOT, SigVersion::TAPSCRIPT}) {
            ComputeUnifiedSignatureHash(hash, code, tx, in, hash_type | 0x20, sigversion, txdata, &execdata,
                                        MissingDataBehavior::STOP_PROCESS);
            if (!partial.m_taproot_ready &&
                ComputeUnifiedSignatureHash(hash, code, tx, in, hash_type | 0x20, sigversion, partial, &execdata,
                                            MissingDataBehavior::STOP_PROCESS)) {
                __builtin_trap();
            }
        }
    }
    return 0;
}
