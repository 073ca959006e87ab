// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_SCRIPT_KEYORIGIN_H
#define VESSARO_SCRIPT_KEYORIGIN_H

#include <array>
#include <cstdint>
#include <vector>

/**
 * Where a key sits in a BIP 32 tree: the fingerprint of the tree's master key and the child
 * indexes that lead from the master to the key (bit 31 set for hardened steps).
 */
struct KeyOrigin {
    /** The first four bytes of HASH160 of the master public key, as stored. */
    std::array<unsigned char, 4> master_fingerprint{};
    std::vector<uint32_t> path;

    friend bool operator==(const KeyOrigin&, const KeyOrigin&) = default;

    /**
     * Fingerprint bytewise, then the shorter path, then the first differing child index. Shorter
     * paths come first whatever their elements, so [5] precedes [1, 1].
     */
    friend bool operator<(const KeyOrigin& a, const KeyOrigin& b)
    {
        if (a.master_fingerprint != b.master_fingerprint) return a.master_fingerprint < b.master_fingerprint;
        if (a.path.size() != b.path.size()) return a.path.size() < b.path.size();
        return a.path < b.path;
    }
};

#endif // VESSARO_SCRIPT_KEYORIGIN_H
