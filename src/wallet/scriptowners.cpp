// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/scriptowners.h>

#include <util/prefetch.h>

#include <algorithm>
#include <array>
#include <bit>

namespace wallet {

void ScriptOwners::push_back(const ScriptOwner& owner)
{
    if (empty()) {
        m_first = owner;
    } else {
        m_rest.push_back(owner);
    }
}

void ScriptOwners::EraseIf(const std::function<bool(const ScriptOwner&)>& drop)
{
    std::vector<ScriptOwner> kept;
    for (size_t pos = 0; pos < size(); ++pos) {
        if (!drop((*this)[pos])) kept.push_back((*this)[pos]);
    }
    m_first = kept.empty() ? ScriptOwner{nullptr, {}} : kept.front();
    m_rest.assign(kept.empty() ? kept.end() : std::next(kept.begin()), kept.end());
}

size_t ScriptOwnerIndex::FindPos(const CScript& script, uint64_t hash) const
{
    if (m_slots.empty()) return m_entries.size();
    const size_t mask{m_slots.size() - 1};
    const uint64_t tag{SlotValue(hash, 0) & ~uint64_t{0xffffffff}};
    for (size_t i{static_cast<size_t>(hash) & mask}; m_slots[i] != 0; i = (i + 1) & mask) {
        if ((m_slots[i] & ~uint64_t{0xffffffff}) != tag) continue;
        const size_t pos{static_cast<size_t>(m_slots[i] & 0xffffffff) - 1};
        if (m_entries[pos].script == script) return pos;
    }
    return m_entries.size();
}

const ScriptOwners* ScriptOwnerIndex::Find(const CScript& script) const
{
    const size_t pos{FindPos(script, m_hasher(script))};
    return pos == m_entries.size() ? nullptr : &m_entries[pos].owners;
}

ScriptOwners& ScriptOwnerIndex::Get(const CScript& script)
{
    const uint64_t hash{m_hasher(script)};
    if (const size_t pos{FindPos(script, hash)}; pos != m_entries.size()) return m_entries[pos].owners;
    // At most half the slots in use keeps the runs short.
    if (2 * (m_entries.size() + 1) > m_slots.size()) Rebuild(std::max<size_t>(64, 2 * m_slots.size()));
    m_entries.push_back({script, hash, {}});
    const size_t mask{m_slots.size() - 1};
    size_t i{static_cast<size_t>(hash) & mask};
    while (m_slots[i] != 0) i = (i + 1) & mask;
    m_slots[i] = SlotValue(hash, m_entries.size() - 1);
    return m_entries.back().owners;
}

void ScriptOwnerIndex::Prefetch(std::span<const CTxOut> outputs) const
{
    if (m_slots.empty()) return;
    const size_t mask{m_slots.size() - 1};
    // In runs: the slots of a run are all requested before any is read, then the entries they name.
    constexpr size_t RUN{32};
    std::array<size_t, RUN> homes;
    for (size_t begin = 0; begin < outputs.size(); begin += RUN) {
        const size_t n{std::min(RUN, outputs.size() - begin)};
        for (size_t i = 0; i < n; ++i) {
            homes[i] = static_cast<size_t>(m_hasher(outputs[begin + i].scriptPubKey)) & mask;
            ::Prefetch(&m_slots[homes[i]]);
        }
        for (size_t i = 0; i < n; ++i) {
            const uint64_t slot{m_slots[homes[i]]};
            if (slot == 0) continue;
            const auto* entry{reinterpret_cast<const char*>(&m_entries[static_cast<size_t>(slot & 0xffffffff) - 1])};
            ::Prefetch(entry);
            ::Prefetch(entry + sizeof(Entry) - 1);
        }
    }
}

void ScriptOwnerIndex::EraseOwnersIf(const std::function<bool(const ScriptOwner&)>& drop, bool remove_emptied)
{
    for (Entry& entry : m_entries) entry.owners.EraseIf(drop);
    if (!remove_emptied) return;
    std::erase_if(m_entries, [](const Entry& entry) { return entry.owners.empty(); });
    Rebuild(m_slots.size());
}

void ScriptOwnerIndex::Rebuild(size_t slots)
{
    m_slots.assign(std::bit_ceil(slots), 0);
    const size_t mask{m_slots.size() - 1};
    for (size_t pos = 0; pos < m_entries.size(); ++pos) {
        size_t i{static_cast<size_t>(m_entries[pos].hash) & mask};
        while (m_slots[i] != 0) i = (i + 1) & mask;
        m_slots[i] = SlotValue(m_entries[pos].hash, pos);
    }
}

} // namespace wallet
