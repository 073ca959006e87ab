// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_SCRIPTOWNERS_H
#define VESSARO_WALLET_SCRIPTOWNERS_H

#include <primitives/transaction.h>
#include <script/script.h>
#include <util/hasher.h>
#include <wallet/scriptpubkeyman.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace wallet {

/** A key manager listed for a script, with where it put the script. */
struct ScriptOwner {
    ScriptPubKeyMan* spkm;
    ScriptPlace place;
};

/** The managers listed for one script, in the order they were listed. Nearly every script has one,
 *  kept inline: an ownership answer then reads no memory beyond the script's own entry. */
class ScriptOwners
{
    ScriptOwner m_first{nullptr, {}};
    std::vector<ScriptOwner> m_rest;

public:
    bool empty() const { return m_first.spkm == nullptr; }
    size_t size() const { return empty() ? 0 : 1 + m_rest.size(); }
    const ScriptOwner& front() const { return m_first; }
    const ScriptOwner& operator[](size_t pos) const { return pos == 0 ? m_first : m_rest[pos - 1]; }
    void push_back(const ScriptOwner& owner);
    /** Drops the owners `drop` picks; the others keep their order. */
    void EraseIf(const std::function<bool(const ScriptOwner&)>& drop);
};

/**
 * The wallet's scripts with the managers listed for each, looked up by the script. Asked once per
 * output by a coin listing, mostly for scripts met in no recent lookup: the entries lie in one array
 * and the slots that find them in another, so that a lookup reads one slot and one entry. The slots
 * hold a salted hash of the script, so that no set of scripts paid to the wallet can be made to
 * crowd one run of slots.
 */
class ScriptOwnerIndex
{
public:
    /** The owners listed for the script; null when it has no entry. An entry whose owners were all
     *  dropped stays, empty, unless the drop removed emptied entries. */
    const ScriptOwners* Find(const CScript& script) const;
    /** The script's owners, with an empty entry made for a script that has none. */
    ScriptOwners& Get(const CScript& script);
    /** Drops the owners `drop` picks from every entry; with `remove_emptied`, the entries left
     *  without an owner go too. */
    void EraseOwnersIf(const std::function<bool(const ScriptOwner&)>& drop, bool remove_emptied);
    size_t size() const { return m_entries.size(); }
    /** Starts loading the slots and entries that finding these outputs' scripts reads; it changes
     *  nothing else. */
    void Prefetch(std::span<const CTxOut> outputs) const;

private:
    struct Entry {
        CScript script;
        uint64_t hash;
        ScriptOwners owners;
    };
    //! 0: a free slot; otherwise the hash's high half and the entry's position plus one.
    static uint64_t SlotValue(uint64_t hash, size_t pos) { return (hash & ~uint64_t{0xffffffff}) | (pos + 1); }
    size_t FindPos(const CScript& script, uint64_t hash) const;
    void Rebuild(size_t slots);

    std::vector<Entry> m_entries;
    std::vector<uint64_t> m_slots;
    SipSaltedHasher m_hasher;
};

} // namespace wallet

#endif // VESSARO_WALLET_SCRIPTOWNERS_H
