// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_SCRIPT_DESCRIPTOR_CACHE_H
#define VESSARO_SCRIPT_DESCRIPTOR_CACHE_H

#include <pubkey.h>

#include <cstdint>
#include <unordered_map>

/** Extended public keys by key-expression index (or by derivation index in the inner maps). */
using ExtPubKeyMap = std::unordered_map<uint32_t, ExtendedPublicKey>;
/** Per key-expression index, the extended public keys at single derivation positions. */
using DerivedExtPubKeyMap = std::unordered_map<uint32_t, ExtPubKeyMap>;

/**
 * Extended public keys that a descriptor's key expressions derived once (possibly with private
 * keys), so that the descriptor can later be expanded without them. A plain value: callers own it
 * and pass it in as a read cache or a write cache. Entries are never removed.
 */
class DescriptorCache
{
public:
    /** Stores the key at the end of the expression's written steps, replacing an earlier one. */
    void CacheParentExtPubKey(uint32_t key_exp_pos, const ExtendedPublicKey& xpub);
    /** Stores the key of one derivation position, replacing an earlier one. */
    void CacheDerivedExtPubKey(uint32_t key_exp_pos, uint32_t der_index, const ExtendedPublicKey& xpub);
    /** Stores the key right after the expression's last hardened step, replacing an earlier one. */
    void CacheLastHardenedExtPubKey(uint32_t key_exp_pos, const ExtendedPublicKey& xpub);

    /** Each lookup copies the entry out when present; `xpub` is untouched otherwise. */
    bool LookupParentExtPubKey(uint32_t key_exp_pos, ExtendedPublicKey& xpub) const;
    bool LookupDerivedExtPubKey(uint32_t key_exp_pos, uint32_t der_index, ExtendedPublicKey& xpub) const;
    bool LookupLastHardenedExtPubKey(uint32_t key_exp_pos, ExtendedPublicKey& xpub) const;

    ExtPubKeyMap GetParentExtPubKeys() const { return m_parent_keys; }
    DerivedExtPubKeyMap GetDerivedExtPubKeys() const { return m_derived_keys; }
    ExtPubKeyMap GetLastHardenedExtPubKeys() const { return m_last_hardened_keys; }

    /**
     * Adds every entry of `other` that this cache lacks and returns exactly those additions. An
     * entry present in both must match (the version prefix does not count); a mismatch throws
     * std::runtime_error. Entries merged before the conflict stay in this cache.
     */
    DescriptorCache MergeAndDiff(const DescriptorCache& other);

private:
    DerivedExtPubKeyMap m_derived_keys;
    ExtPubKeyMap m_parent_keys;
    ExtPubKeyMap m_last_hardened_keys;
};

#endif // VESSARO_SCRIPT_DESCRIPTOR_CACHE_H
