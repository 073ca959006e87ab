// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_LIB_VECTOR_CURSOR_H
#define VESSARO_TEST_LIB_VECTOR_CURSOR_H

#include <coins.h>
#include <primitives/transaction.h>
#include <uint256.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace test {

/** A cursor over coins held in memory, in the given order; `broken_at` makes that record unreadable. */
class VectorCursor : public CCoinsViewCursor
{
public:
    explicit VectorCursor(std::vector<std::pair<COutPoint, Coin>> coins, size_t broken_at = SIZE_MAX,
                          const uint256& best_block = uint256{})
        : CCoinsViewCursor{best_block}, m_coins{std::move(coins)}, m_broken_at{broken_at} {}
    bool ReadKey(COutPoint& key) const override
    {
        if (m_pos == m_broken_at) return false;
        key = m_coins[m_pos].first;
        return true;
    }
    bool ReadValue(Coin& coin) const override
    {
        coin = m_coins[m_pos].second;
        return true;
    }
    bool IsValid() const override { return m_pos < m_coins.size(); }
    void Advance() override { ++m_pos; }

private:
    std::vector<std::pair<COutPoint, Coin>> m_coins;
    size_t m_pos{0};
    size_t m_broken_at;
};

} // namespace test

#endif // VESSARO_TEST_LIB_VECTOR_CURSOR_H
