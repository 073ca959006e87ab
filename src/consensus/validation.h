// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_CONSENSUS_VALIDATION_H
#define VESSARO_CONSENSUS_VALIDATION_H

#include <string>

/** Why a block failed; only meaningful for an invalid state. */
enum class BlockValidationResult {
    BLOCK_RESULT_UNSET = 0,
    BLOCK_CONSENSUS,
    BLOCK_CACHED_INVALID,
    BLOCK_INVALID_HEADER,
    BLOCK_MUTATED,
    BLOCK_MISSING_PREV,
    BLOCK_INVALID_PREV,
    BLOCK_TIME_FUTURE,
    BLOCK_CHECKPOINT,
    BLOCK_HEADER_LOW_WORK,
};

/** Why a transaction failed; only meaningful for an invalid state. */
enum class TxValidationResult {
    TX_RESULT_UNSET = 0,
    TX_CONSENSUS = 1,           //!< breaks a consensus rule
    TX_INPUTS_NONSTANDARD = 2,  //!< spends outputs in a non-standard way
    TX_POLICY_NONSTANDARD = 3,  //!< breaks a standardness rule
    TX_INPUTS_MISSING = 4,      //!< spends coins that are missing or already spent
    TX_SPEND_PREMATURE = 5,     //!< spends an immature coinbase, or an oversized output script
    TX_WITNESS_MUTATED = 6,     //!< witness data that cannot be what the sender signed
    TX_WITNESS_STRIPPED = 7,    //!< witness data is missing where it is needed
    TX_CONFLICT = 8,            //!< conflicts with a chain or pool transaction
    TX_POLICY_MEMPOOL = 9,      //!< refused by the pool's own limits
    TX_NO_MEMPOOL = 10,         //!< this node has no pool
    TX_FEE_RECONSIDERABLE = 11, //!< fee too low on its own; may pass inside a package
};

/** Why a package failed as a whole. */
enum class PackageValidationResult {
    PCKG_RESULT_UNSET = 0,
    PACKAGE_POLICY = 1,      //!< the package breaks a package rule
    PACKAGE_TRANSACTION = 2, //!< one of its transactions failed
    PACKAGE_MEMPOOL_ERROR = 3, //!< the pool failed to take a package that passed its checks
};

/** Outcome of a check: valid, invalid (the object broke a rule) or error (the node failed). */
template <typename Result>
class ValidationState
{
    enum class Mode { VALID, INVALID, ERROR };
    Mode m_mode{Mode::VALID};
    Result m_result{};
    std::string m_reject_reason;
    std::string m_debug_message;

public:
    bool Invalid(Result result, const std::string& reject_reason = "", const std::string& debug_message = "")
    {
        m_result = result;
        m_reject_reason = reject_reason;
        m_debug_message = debug_message;
        if (m_mode != Mode::ERROR) m_mode = Mode::INVALID;
        return false;
    }
    /** Marks an internal error; the reason is kept only when the state was still valid. */
    bool Error(const std::string& reject_reason)
    {
        if (m_mode == Mode::VALID) m_reject_reason = reject_reason;
        m_mode = Mode::ERROR;
        return false;
    }
    bool IsValid() const { return m_mode == Mode::VALID; }
    bool IsInvalid() const { return m_mode == Mode::INVALID; }
    bool IsError() const { return m_mode == Mode::ERROR; }
    Result GetResult() const { return m_result; }
    const std::string& GetRejectReason() const { return m_reject_reason; }
    const std::string& GetDebugMessage() const { return m_debug_message; }

    /** "Valid", or the reject reason followed by ", " and the debug message when there is one. */
    std::string ToString() const
    {
        if (IsValid()) return "Valid";
        if (!m_debug_message.empty()) return m_reject_reason + ", " + m_debug_message;
        return m_reject_reason;
    }
};

class TxValidationState : public ValidationState<TxValidationResult>
{
};
class BlockValidationState : public ValidationState<BlockValidationResult>
{
};
class PackageValidationState : public ValidationState<PackageValidationResult>
{
};

#endif // VESSARO_CONSENSUS_VALIDATION_H
