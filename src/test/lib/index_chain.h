// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_LIB_INDEX_CHAIN_H
#define VESSARO_TEST_LIB_INDEX_CHAIN_H

#include <chain.h>
#include <uint256.h>

#include <deque>
#include <functional>

namespace test {

/** A linear chain of hand-made block index entries (no blocks behind them): entry h has a
 *  distinct hash, height h and whatever `fill` sets; parents and skip pointers are linked. */
class IndexChain
{
public:
    explicit IndexChain(int tip_height, const std::function<void(CBlockIndex&)>& fill = {})
    {
        for (int h = 0; h <= tip_height; ++h) {
            uint256 hash;
            hash.data()[0] = static_cast<unsigned char>(h + 1);
            hash.data()[1] = static_cast<unsigned char>((h + 1) >> 8);
            m_hashes.push_back(hash);
            CBlockIndex& index{m_entries.emplace_back()};
            index.phashBlock = &m_hashes.back();
            index.nHeight = h;
            index.pprev = h == 0 ? nullptr : &m_entries[h - 1];
            if (fill) fill(index);
            index.BuildSkipPointer();
        }
    }
    IndexChain(const IndexChain&) = delete;
    IndexChain& operator=(const IndexChain&) = delete;

    const CBlockIndex& At(int h) const { return m_entries.at(h); }
    CBlockIndex& At(int h) { return m_entries.at(h); }

private:
    std::deque<uint256> m_hashes;
    std::deque<CBlockIndex> m_entries;
};

} // namespace test

#endif // VESSARO_TEST_LIB_INDEX_CHAIN_H
