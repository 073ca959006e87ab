// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_LIB_SCOPED_CHAIN_H
#define VESSARO_TEST_LIB_SCOPED_CHAIN_H

#include <chainparams.h>
#include <chainparamsbase.h>
#include <common/args.h>
#include <util/chaintype.h>

#include <memory>
#include <optional>
#include <utility>

/** A chain's base parameters selected for one scope; the base selection found (a chain, or none)
 *  is selected again at its end. Made without a chain, it only brings back what it found, for code
 *  under test that selects base parameters itself. */
class ScopedBaseChain
{
public:
    ScopedBaseChain() : m_previous{SelectedBaseChain()} {}
    explicit ScopedBaseChain(ChainKind chain) : ScopedBaseChain{} { SelectBaseChainParams(chain); }
    ~ScopedBaseChain() { RestoreBaseChainSelection(m_previous); }
    ScopedBaseChain(const ScopedBaseChain&) = delete;
    ScopedBaseChain& operator=(const ScopedBaseChain&) = delete;

private:
    std::optional<ChainKind> m_previous;
};

/**
 * A chain selected for one scope as SelectChainParams selects it (base parameters, then full
 * parameters built from the options of g_process_args). The full parameters found stay alive, so
 * objects made on them before the scope keep working, and they and their base selection are
 * selected again at its end. Invalid options throw and leave the selection as it was.
 */
class ScopedChain
{
public:
    explicit ScopedChain(ChainKind chain) : m_previous_base{SelectedBaseChain()}
    {
        // The chain's configuration section applies to the options its parameters are built from.
        SelectBaseChainParams(chain);
        std::unique_ptr<const CChainParams> params;
        try {
            params = MakeChainParams(g_process_args, chain);
        } catch (...) {
            RestoreBaseChainSelection(m_previous_base);
            throw;
        }
        m_previous = ExchangeChainParams(std::move(params));
    }
    ~ScopedChain()
    {
        ExchangeChainParams(std::move(m_previous));
        RestoreBaseChainSelection(m_previous_base);
    }
    ScopedChain(const ScopedChain&) = delete;
    ScopedChain& operator=(const ScopedChain&) = delete;

private:
    std::optional<ChainKind> m_previous_base;
    std::unique_ptr<const CChainParams> m_previous;
};

#endif // VESSARO_TEST_LIB_SCOPED_CHAIN_H
