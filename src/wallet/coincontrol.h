// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_COINCONTROL_H
#define VESSARO_WALLET_COINCONTROL_H

#include <addresstype.h>
#include <common/messages.h>
#include <outputtype.h>
#include <policy/feerate.h>
#include <primitives/transaction.h>
#include <script/script.h>
#include <script/signingprovider.h>

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace wallet {

/** The most confirmations a listed coin may have unless the caller narrows it. */
inline constexpr int DEFAULT_MAX_DEPTH{9'999'999};

/** What the caller fixes about one pre-selected input. */
class SelectedInputRecord
{
    /** The spent output, for inputs the wallet does not know. */
    std::optional<CTxOut> m_txout;
    /** Input weight to assume instead of estimating it. */
    std::optional<int64_t> m_weight;
    std::optional<uint32_t> m_sequence;
    std::optional<CScript> m_script_sig;
    std::optional<CScriptWitness> m_script_witness;
    /** Order in which the input was selected. */
    std::optional<uint32_t> m_position;

public:
    void SetTxOut(const CTxOut& txout) { m_txout = txout; }
    bool HasTxOut() const { return m_txout.has_value(); }
    /** Only for a record that has one (HasTxOut). */
    CTxOut GetTxOut() const;

    void SetInputWeight(int64_t weight) { m_weight = weight; }
    std::optional<int64_t> GetInputWeight() const { return m_weight; }
    void SetSequence(uint32_t sequence) { m_sequence = sequence; }
    std::optional<uint32_t> GetSequence() const { return m_sequence; }
    void SetPosition(uint32_t position) { m_position = position; }
    std::optional<uint32_t> GetPosition() const { return m_position; }

    void SetScriptSig(const CScript& script) { m_script_sig = script; }
    void SetScriptWitness(const CScriptWitness& witness) { m_script_witness = witness; }
    bool HasScripts() const { return m_script_sig.has_value() || m_script_witness.has_value(); }
    std::pair<std::optional<CScript>, std::optional<CScriptWitness>> GetScripts() const
    {
        return {m_script_sig, m_script_witness};
    }
};

/** The options of one spend and the inputs the caller insists on. A plain value: copies are whole. */
class CoinControl
{
public:
    /** Pay change here instead of reserving a new change address. */
    OutputDestination m_change_destination{CNoDestination{}};
    /** Change type to request; ignored when a change destination is set. */
    std::optional<OutputType> m_change_type;
    bool m_include_unsafe_inputs{false};
    /** List only outputs whose script (or its redeem script) is a witness program. */
    bool m_segwit_inputs_only{false};
    /** Selection may add wallet coins beyond the pre-selected inputs. */
    bool m_allow_other_inputs{true};
    bool m_include_watch_only{false};
    /** With m_fee_rate set, take it unchanged, skipping the minimum-rate rules. */
    bool m_override_fee_rate{false};
    std::optional<CFeeRate> m_fee_rate;
    std::optional<unsigned int> m_confirm_target;
    /** Whether the inputs signal replaceability; the wallet's setting applies when absent. */
    std::optional<bool> m_signal_rbf;
    /** Group outputs by destination and spend each group whole. */
    bool m_avoid_partial_spends;
    bool m_avoid_address_reuse{false};
    FeeEstimateMode m_fee_mode{FeeEstimateMode::UNSET};
    int m_min_depth{0};
    int m_max_depth{DEFAULT_MAX_DEPTH};
    /** Solving data for inputs the wallet does not own. */
    FlatSigningProvider m_external_provider;
    std::optional<uint32_t> m_locktime;
    std::optional<uint32_t> m_version;
    std::optional<int> m_max_tx_weight;

    /** Reads -avoidpartialspends (default false) from the process arguments. */
    CoinControl();

    bool HasSelectedInputs() const { return !m_preselected.empty(); }
    bool IsInputSelected(const COutPoint& outpoint) const { return m_preselected.contains(outpoint); }
    bool IsExternalInputSelected(const COutPoint& outpoint) const;
    std::optional<CTxOut> GetExternalSpentOutput(const COutPoint& outpoint) const;

    /** Pre-selects the outpoint (again) and gives it the next position. */
    SelectedInputRecord& SelectInput(const COutPoint& outpoint);
    void DeselectInput(const COutPoint& outpoint) { m_preselected.erase(outpoint); }
    void ClearSelection() { m_preselected.clear(); }
    /** In outpoint order. */
    std::vector<COutPoint> ListSelectedInputs() const;

    /** Pre-selects the outpoint without a position when it is not yet. */
    void SetInputWeight(const COutPoint& outpoint, int64_t weight);
    std::optional<int64_t> GetInputWeight(const COutPoint& outpoint) const;
    std::optional<uint32_t> GetInputSequence(const COutPoint& outpoint) const;
    std::optional<uint32_t> GetSelectionPosition(const COutPoint& outpoint) const;
    std::pair<std::optional<CScript>, std::optional<CScriptWitness>> GetInputScripts(const COutPoint& outpoint) const;

private:
    std::map<COutPoint, SelectedInputRecord> m_preselected;
    /** Only grows: re-selecting an input moves it behind every earlier selection. */
    uint32_t m_selection_counter{0};

    const SelectedInputRecord* FindSelected(const COutPoint& outpoint) const;
};

} // namespace wallet

#endif // VESSARO_WALLET_COINCONTROL_H
