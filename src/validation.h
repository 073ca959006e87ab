// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_VALIDATION_H
#define VESSARO_VALIDATION_H

#include <consensus/amount.h>
#include <consensus/validation.h>
#include <policy/feerate.h>
#include <primitives/transaction.h>
#include <primitives/transaction_identifier.h>

#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <vector>

/** Texts describing the levels of block verification (-checklevel and the chain check command). */
extern const std::vector<std::string> CheckLevelDescriptions;

/** The outcome of offering one transaction to the memory pool. */
struct MempoolAcceptResult {
    enum class ResultType {
        VALID = 0,             //!< accepted now
        INVALID = 1,           //!< refused; m_state says why
        MEMPOOL_ENTRY = 2,     //!< already in the pool
        DIFFERENT_WITNESS = 3, //!< the pool holds the same txid with another witness
    };

    ResultType m_result_type;
    TxValidationState m_state;
    std::list<CTransactionRef> m_replaced_transactions;
    std::optional<int64_t> m_vsize;
    std::optional<CAmount> m_base_fees;
    /** The fee rate the decision was based on: the transaction's own or its package's. */
    std::optional<CFeeRate> m_effective_feerate;
    /** The transactions whose fees and sizes made up m_effective_feerate. */
    std::optional<std::vector<Wtxid>> m_wtxids_fee_calculations;
    /** The pool transaction with the same txid and another witness ("other-wtxid"). */
    std::optional<Wtxid> m_other_wtxid;

    static MempoolAcceptResult Failure(TxValidationState state)
    {
        return MempoolAcceptResult{ResultType::INVALID, std::move(state)};
    }

    static MempoolAcceptResult FeeFailure(TxValidationState state, CFeeRate effective_feerate,
                                          const std::vector<Wtxid>& wtxids_fee_calculations)
    {
        MempoolAcceptResult result{ResultType::INVALID, std::move(state)};
        result.m_effective_feerate = effective_feerate;
        result.m_wtxids_fee_calculations = wtxids_fee_calculations;
        return result;
    }

    static MempoolAcceptResult Success(std::list<CTransactionRef>&& replaced_txns, int64_t vsize, CAmount fees,
                                       CFeeRate effective_feerate, const std::vector<Wtxid>& wtxids_fee_calculations)
    {
        MempoolAcceptResult result{ResultType::VALID, TxValidationState{}};
        result.m_replaced_transactions = std::move(replaced_txns);
        result.m_vsize = vsize;
        result.m_base_fees = fees;
        result.m_effective_feerate = effective_feerate;
        result.m_wtxids_fee_calculations = wtxids_fee_calculations;
        return result;
    }

private:
    MempoolAcceptResult(ResultType type, TxValidationState state) : m_result_type{type}, m_state{std::move(state)} {}
};

#endif // VESSARO_VALIDATION_H
