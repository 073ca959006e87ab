// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <script/descriptor_cache.h>

#include <stdexcept>
#include <string>

namespace {

// The version prefix only says which network the text was written for; the key is the same.
bool SameExtPubKey(const ExtendedPublicKey& a, const ExtendedPublicKey& b)
{
    // The chain code has to match as well as the public key, since it decides which children the
    // key derives; depth, parent and index tell where in the tree the key sits.
    return a.depth == b.depth && a.parent_fingerprint == b.parent_fingerprint && a.child_index == b.child_index &&
           a.chain_code == b.chain_code && a.pubkey == b.pubkey;
}

} // namespace

void DescriptorCache::CacheParentExtPubKey(uint32_t key_exp_pos, const ExtendedPublicKey& xpub)
{
    m_parent_keys[key_exp_pos] = xpub;
}

void DescriptorCache::CacheDerivedExtPubKey(uint32_t key_exp_pos, uint32_t der_index, const ExtendedPublicKey& xpub)
{
    // The inner map for an expression comes into being with its first position; later positions
    // join it.
    m_derived_keys[key_exp_pos][der_index] = xpub;
}

void DescriptorCache::CacheLastHardenedExtPubKey(uint32_t key_exp_pos, const ExtendedPublicKey& xpub)
{
    m_last_hardened_keys[key_exp_pos] = xpub;
}

bool DescriptorCache::LookupParentExtPubKey(uint32_t key_exp_pos, ExtendedPublicKey& xpub) const
{
    // Uses find rather than the index operator, which would insert an empty entry for an unknown
    // expression and is not available on a const map.
    const auto it = m_parent_keys.find(key_exp_pos);
    if (it == m_parent_keys.end()) return false;
    xpub = it->second;
    return true;
}

bool DescriptorCache::LookupDerivedExtPubKey(uint32_t key_exp_pos, uint32_t der_index, ExtendedPublicKey& xpub) const
{
    const auto outer = m_derived_keys.find(key_exp_pos);
    if (outer == m_derived_keys.end()) return false;
    // An expression that is known but lacks this position is a miss too, so a caller can't tell
    // the two cases apart.
    const auto inner = outer->second.find(der_index);
    if (inner == outer->second.end()) return false;
    xpub = inner->second;
    return true;
}

bool DescriptorCache::LookupLastHardenedExtPubKey(uint32_t key_exp_pos, ExtendedPublicKey& xpub) const
{
    const auto it = m_last_hardened_keys.find(key_exp_pos);
    if (it == m_last_hardened_keys.end()) return false;
    xpub = it->second;
    return true;
}

DescriptorCache DescriptorCache::MergeAndDiff(const DescriptorCache& other)
{
    DescriptorCache diff;
    // The getter returns a copy, so adding entries to this cache inside the loop can't disturb the
    // iteration.
    for (const auto& [pos, xpub] : other.GetParentExtPubKeys()) {
        ExtendedPublicKey existing;
        if (LookupParentExtPubKey(pos, existing)) {
            if (!SameExtPubKey(existing, xpub)) {
                throw std::runtime_error(std::string(__func__) + ": New cached parent xpub does not match already cached parent xpub");
            }
            // An equal entry is left as it is, with its own version prefix, and stays out of the
            // diff.
            continue;
        }
        CacheParentExtPubKey(pos, xpub);
        // With {0: A} here and {0: A, 1: B} in `other`, this cache ends as {0: A, 1: B} and the
        // diff is {1: B}.
        diff.CacheParentExtPubKey(pos, xpub);
    }
    for (const auto& [pos, derived] : other.GetDerivedExtPubKeys()) {
        for (const auto& [index, xpub] : derived) {
            ExtendedPublicKey existing;
            // Compared per expression and position: if 5 is cached and `other` brings 5 and 6, 5
            // is checked and only 6 is added.
            if (LookupDerivedExtPubKey(pos, index, existing)) {
                if (!SameExtPubKey(existing, xpub)) {
                    throw std::runtime_error(std::string(__func__) + ": New cached derived xpub does not match already cached derived xpub");
                }
                continue;
            }
            CacheDerivedExtPubKey(pos, index, xpub);
            diff.CacheDerivedExtPubKey(pos, index, xpub);
        }
    }
    for (const auto& [pos, xpub] : other.GetLastHardenedExtPubKeys()) {
        ExtendedPublicKey existing;
        if (LookupLastHardenedExtPubKey(pos, existing)) {
            if (!SameExtPubKey(existing, xpub)) {
                // The diff is lost with the throw, so the caller does not learn which parent and
                // derived keys were already added.
                throw std::runtime_error(std::string(__func__) + ": New cached last hardened xpub does not match already cached last hardened xpub");
            }
            continue;
        }
        CacheLastHardenedExtPubKey(pos, xpub);
        diff.CacheLastHardenedExtPubKey(pos, xpub);
    }
    return diff;
}
