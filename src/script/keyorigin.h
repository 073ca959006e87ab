// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_SCRIPT_KEYORIGIN_H
#define VESSARO_SCRIPT_KEYORIGIN_H

#include <crypto/common.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

/**
 * Where a key sits in a BIP 32 tree: the fingerprint of the tree's master key and the child
 * indexes that lead from the master to the key (bit 31 set for hardened steps).
 */
struct KeyOrigin {
    /** The first four bytes of HASH160 of the master public key, as stored. */
    std::array<unsigned char, 4> master_fingerprint{};
    std::vector<uint32_t> path;

    void clear()
    {
        master_fingerprint.fill(0);
        path.clear();
    }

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

    /**
     * The record form: the fingerprint, then each child index as 4 little-endian bytes. There is
     * no count; the enclosing sized value carries the length (4 + 4 per path step).
     */
    template <typename Stream>
    void Serialize(Stream& s) const
    {
        s.write(std::as_bytes(std::span{master_fingerprint}));
        for (const uint32_t index : path) {
            unsigned char buf[4];
            WriteLE32(buf, index);
            s.write(std::as_bytes(std::span{buf}));
        }
    }
};

#endif // VESSARO_SCRIPT_KEYORIGIN_H
