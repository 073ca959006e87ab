// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_SIGNET_H
#define VESSARO_SIGNET_H

#include <consensus/params.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <script/script.h>

#include <array>
#include <optional>

//! Opens the push of the witness commitment script that carries a block's signet solution.
inline constexpr std::array<unsigned char, 4> SIGNET_HEADER{0xec, 0xc7, 0xda, 0xa2};

/** Whether the block's signet solution satisfies the chain's challenge (the genesis block always does). */
bool CheckSignetBlockSolution(const CBlock& block, const Consensus::Params& consensus_params);

/**
 * The two virtual transactions a signet solution is checked with: one paying to the challenge
 * and committing to the block, and one spending it with the solution's script and witness.
 */
class SignetTxs
{
    SignetTxs(const CTransaction& to_spend, const CTransaction& to_sign) : m_to_spend{to_spend}, m_to_sign{to_sign} {}

public:
    /** Nothing when the block has no witness commitment or its solution is malformed. */
    static std::optional<SignetTxs> Create(const CBlock& block, const CScript& challenge);

    const CTransaction m_to_spend;
    const CTransaction m_to_sign;
};

#endif // VESSARO_SIGNET_H
