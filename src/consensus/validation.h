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

class BlockValidationState : public ValidationState<BlockValidationResult>
{
};

#endif // VESSARO_CONSENSUS_VALIDATION_H
