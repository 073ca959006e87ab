// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_NODE_PSBT_H
#define VESSARO_NODE_PSBT_H

#include <consensus/amount.h>
#include <policy/feerate.h>
#include <psbt.h>
#include <pubkey.h>
#include <uint256.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace node {
/** What one input of a PSBT has and lacks. */
struct PSBTInputAnalysis {
    bool has_utxo{false};
    bool is_final{false};
    PSBTRole next{PSBTRole::CREATOR};
    std::vector<CKeyID> missing_pubkeys;
    std::vector<CKeyID> missing_sigs;
    Blob160 missing_redeem_script;
    uint256 missing_witness_script;
};

/** The state of a PSBT: per input, the next role, the fee and the estimated size and rate. */
struct PSBTAnalysis {
    std::optional<size_t> estimated_vsize;
    std::optional<CFeeRate> estimated_feerate;
    std::optional<CAmount> fee;
    std::vector<PSBTInputAnalysis> inputs;
    PSBTRole next{PSBTRole::CREATOR};
    std::string error;

    void SetInvalid(std::string err_msg)
    {
        estimated_vsize = std::nullopt;
        estimated_feerate = std::nullopt;
        fee = std::nullopt;
        inputs.clear();
        next = PSBTRole::CREATOR;
        error = std::move(err_msg);
    }
};

/** Analyses a copy of the PSBT (trial signing without keys changes only the copy). */
PSBTAnalysis AnalyzePSBT(PartiallySignedTransaction psbtx);
} // namespace node

#endif // VESSARO_NODE_PSBT_H
