// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_ADDRMAN_INDEX_H
#define VESSARO_ADDRMAN_INDEX_H

#include <util/check.h>
#include <util/prefetch.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

/**
 * Index from a key's hash to the position of the entry holding that key, for the address
 * manager's entries. Open addressing with linear probing in one flat array: a lookup is one
 * cache line in the common case, and nothing is allocated per entry. The keys themselves are
 * not stored: the caller's `same(position)` tells whether the entry at a position has the key
 * looked for. Removal shifts later cells of the probe run back, so no tombstones build up.
 */
class AddrPositionIndex
{
public:
    struct Cell {
        uint64_t hash;
        //! -1 for an empty cell
        int32_t pos;
    };

    size_t size() const { return m_size; }

    /** Room for n keys without growing. */
    void Reserve(size_t n)
    {
        if (CapacityFor(n) > m_cells.size()) Rehash(CapacityFor(n));
    }

    /** The stored position of the key, or nullptr; the position may be changed through it. */
    template <typename Same>
    int32_t* Find(uint64_t hash, Same&& same)
    {
        const size_t i = FindCell(hash, same);
        return i == NONE ? nullptr : &m_cells[i].pos;
    }
    template <typename Same>
    const int32_t* Find(uint64_t hash, Same&& same) const
    {
        const size_t i = FindCell(hash, same);
        return i == NONE ? nullptr : &m_cells[i].pos;
    }

    /** Starts fetching the cell a lookup of the hash begins at. */
    void Prefetch(uint64_t hash) const
    {
        if (!m_cells.empty()) ::Prefetch(&m_cells[Home(hash)]);
    }

    /** Stores a position under a hash without looking for an equal key: the caller knows there is none. */
    void Insert(uint64_t hash, int32_t pos)
    {
        Assert(pos >= 0);
        if (CapacityFor(m_size + 1) > m_cells.size()) Rehash(CapacityFor(m_size + 1));
        size_t i = Home(hash);
        while (m_cells[i].pos != -1) i = Next(i);
        m_cells[i] = Cell{hash, pos};
        ++m_size;
    }

    /** Removes the key; false when it is not there. */
    template <typename Same>
    bool Erase(uint64_t hash, Same&& same)
    {
        size_t hole = FindCell(hash, same);
        if (hole == NONE) return false;
        // Move back every later cell of the run that may live in the hole: one whose home is
        // not cyclically within (hole, its own index].
        for (size_t i = Next(hole); m_cells[i].pos != -1; i = Next(i)) {
            const size_t home = Home(m_cells[i].hash);
            const bool stays = hole < i ? (hole < home && home <= i) : (hole < home || home <= i);
            if (stays) continue;
            m_cells[hole] = m_cells[i];
            hole = i;
        }
        m_cells[hole] = Cell{0, -1};
        --m_size;
        return true;
    }

    /** Every cell, empty ones included (pos -1), for a full consistency walk. */
    const std::vector<Cell>& Cells() const { return m_cells; }

private:
    static constexpr size_t NONE{SIZE_MAX};

    template <typename Same>
    size_t FindCell(uint64_t hash, Same& same) const
    {
        if (m_cells.empty()) return NONE;
        for (size_t i = Home(hash);; i = Next(i)) {
            const Cell& cell = m_cells[i];
            if (cell.pos == -1) return NONE;
            if (cell.hash == hash && same(cell.pos)) return i;
        }
    }

    // At most half full: probe runs stay short.
    static size_t CapacityFor(size_t n) { return std::bit_ceil(std::max<size_t>(16, 2 * n)); }
    size_t Home(uint64_t hash) const { return static_cast<size_t>(hash) & (m_cells.size() - 1); }
    size_t Next(size_t i) const { return (i + 1) & (m_cells.size() - 1); }

    void Rehash(size_t capacity)
    {
        std::vector<Cell> old = std::move(m_cells);
        m_cells.assign(capacity, Cell{0, -1});
        for (const Cell& cell : old) {
            if (cell.pos == -1) continue;
            size_t i = Home(cell.hash);
            while (m_cells[i].pos != -1) i = Next(i);
            m_cells[i] = cell;
        }
    }

    std::vector<Cell> m_cells;
    size_t m_size{0};
};

#endif // VESSARO_ADDRMAN_INDEX_H
