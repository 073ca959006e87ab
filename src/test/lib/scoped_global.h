// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_LIB_SCOPED_GLOBAL_H
#define VESSARO_TEST_LIB_SCOPED_GLOBAL_H

#include <atomic>

namespace test_detail {
template <typename T>
struct StoredValue {
    using type = T;
};
template <typename T>
struct StoredValue<std::atomic<T>> {
    using type = T;
};
} // namespace test_detail

/** A process-wide variable (plain or atomic) brought back at the end of a scope to the value it
 *  had when the scope began, however the test changed it in between and however it ends. */
template <typename Var>
class ScopedGlobal
{
public:
    using Value = typename test_detail::StoredValue<Var>::type;

    explicit ScopedGlobal(Var& var) : m_var{var}, m_saved{var} {}
    ScopedGlobal(Var& var, Value value) : ScopedGlobal{var} { m_var = value; }
    ~ScopedGlobal() { m_var = m_saved; }
    ScopedGlobal(const ScopedGlobal&) = delete;
    ScopedGlobal& operator=(const ScopedGlobal&) = delete;

private:
    Var& m_var;
    const Value m_saved;
};

#endif // VESSARO_TEST_LIB_SCOPED_GLOBAL_H
