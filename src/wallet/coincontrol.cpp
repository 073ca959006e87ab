// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/coincontrol.h>

#include <common/args.h>
#include <util/check.h>

namespace wallet {

CTxOut SelectedInputRecord::GetTxOut() const
{
    return *Assert(m_txout, "m_txout.has_value()");
}

CoinControl::CoinControl() : m_avoid_partial_spends{g_process_args.GetBoolOption("-avoidpartialspends", false)} {}

// The pointer refers to the map's own record, so it stays valid until that outpoint is deselected
// or the selection is cleared. Unlike operator[], the lookup never adds an entry, so the getters
// built on it cannot select an input by asking about it.
const SelectedInputRecord* CoinControl::FindSelected(const COutPoint& outpoint) const
{
    const auto it = m_preselected.find(outpoint);
    return it == m_preselected.end() ? nullptr : &it->second;
}

bool CoinControl::IsExternalInputSelected(const COutPoint& outpoint) const
{
    const SelectedInputRecord* record = FindSelected(outpoint);
    return record && record->HasTxOut();
}

std::optional<CTxOut> CoinControl::GetExternalSpentOutput(const COutPoint& outpoint) const
{
    const SelectedInputRecord* record = FindSelected(outpoint);
    // Empty both for an outpoint that is not selected and for a selected one without a stored
    // output, so GetTxOut's assertion cannot fire below.
    if (!record || !record->HasTxOut()) return std::nullopt;
    return record->GetTxOut();
}

SelectedInputRecord& CoinControl::SelectInput(const COutPoint& outpoint)
{
    // An existing record is kept with its weight, sequence and scripts; only its position changes.
    // Selecting A, B, then A again gives A positions 0 and then 2, with B at 1.
    SelectedInputRecord& record = m_preselected[outpoint];
    record.SetPosition(m_selection_counter++);
    return record;
}

std::vector<COutPoint> CoinControl::ListSelectedInputs() const
{
    std::vector<COutPoint> outpoints;
    outpoints.reserve(m_preselected.size());
    for (const auto& [outpoint, record] : m_preselected) outpoints.push_back(outpoint);
    return outpoints;
}

void CoinControl::SetInputWeight(const COutPoint& outpoint, int64_t weight)
{
    // A record made here counts as selected; a later SelectInput keeps this weight and adds the
    // position.
    m_preselected[outpoint].SetInputWeight(weight);
}

std::optional<int64_t> CoinControl::GetInputWeight(const COutPoint& outpoint) const
{
    const SelectedInputRecord* record = FindSelected(outpoint);
    return record ? record->GetInputWeight() : std::nullopt;
}

std::optional<uint32_t> CoinControl::GetInputSequence(const COutPoint& outpoint) const
{
    const SelectedInputRecord* record = FindSelected(outpoint);
    return record ? record->GetSequence() : std::nullopt;
}

std::optional<uint32_t> CoinControl::GetSelectionPosition(const COutPoint& outpoint) const
{
    const SelectedInputRecord* record = FindSelected(outpoint);
    return record ? record->GetPosition() : std::nullopt;
}

std::pair<std::optional<CScript>, std::optional<CScriptWitness>>
CoinControl::GetInputScripts(const COutPoint& outpoint) const
{
    const SelectedInputRecord* record = FindSelected(outpoint);
    // Two empty optionals mean either no selection or no scripts set.
    return record ? record->GetScripts() : std::pair<std::optional<CScript>, std::optional<CScriptWitness>>{};
}

} // namespace wallet
