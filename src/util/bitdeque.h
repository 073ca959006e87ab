// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_UTIL_BITDEQUE_H
#define VESSARO_UTIL_BITDEQUE_H

#include <util/check.h>

#include <bitset>
#include <cstddef>
#include <deque>

/**
 * A double-ended sequence of bits packed into blocks of BLOCK_BITS bits (4096 bytes each). Bits
 * are appended at the back and consumed from the front; a block is released as soon as its last
 * bit is consumed, so memory stays proportional to the bits held. Bits outside [front gap, back
 * gap) are always zero. Not thread-safe: the owner serialises access.
 */
class BitDeque
{
public:
    static constexpr size_t BLOCK_BITS = 32768;

    size_t size() const noexcept { return m_blocks.size() * BLOCK_BITS - m_front_gap - m_back_gap; }
    bool empty() const noexcept { return size() == 0; }

    /** The bit at `pos` counted from the front; `pos` must be below size(). */
    bool operator[](size_t pos) const
    {
        Assert(pos < size());
        const size_t at = pos + m_front_gap;
        return m_blocks[at / BLOCK_BITS][at % BLOCK_BITS];
    }
    bool front() const { return (*this)[0]; }
    bool back() const { return (*this)[size() - 1]; }

    void push_back(bool bit)
    {
        ExtendBack(1);
        m_blocks.back()[BLOCK_BITS - 1 - m_back_gap] = bit;
    }

    /** Removes the `count` oldest bits; `count` must not exceed size(). */
    void erase_front(size_t count)
    {
        Assert(count <= size());
        if (count >= BLOCK_BITS - m_front_gap) {
            // Every bit of the first block goes, and then whole blocks.
            const size_t past_first = count - (BLOCK_BITS - m_front_gap);
            const size_t drop = past_first / BLOCK_BITS + 1;
            m_blocks.erase(m_blocks.begin(), m_blocks.begin() + static_cast<std::ptrdiff_t>(drop));
            m_front_gap = 0;
            count = past_first % BLOCK_BITS;
        }
        if (count == 0) return;
        auto& first = m_blocks.front();
        for (size_t i = 0; i < count; ++i) first.reset(m_front_gap + i);
        m_front_gap += count;
    }

    /** Number of blocks held; a measure of the memory in use. */
    size_t BlockCount() const noexcept { return m_blocks.size(); }
    size_t FrontGap() const noexcept { return m_front_gap; }
    size_t BackGap() const noexcept { return m_back_gap; }

private:
    using Block = std::bitset<BLOCK_BITS>;

    void ExtendBack(size_t n)
    {
        if (n <= m_back_gap) {
            m_back_gap -= n;
            return;
        }
        const size_t beyond = n - m_back_gap - 1;
        m_blocks.resize(m_blocks.size() + beyond / BLOCK_BITS + 1);
        m_back_gap = BLOCK_BITS - 1 - beyond % BLOCK_BITS;
    }

    std::deque<Block> m_blocks;
    size_t m_front_gap{0}; //!< unused bits at the start of the first block
    size_t m_back_gap{0};  //!< unused bits at the end of the last block
};

#endif // VESSARO_UTIL_BITDEQUE_H
