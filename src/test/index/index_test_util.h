// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_INDEX_INDEX_TEST_UTIL_H
#define VESSARO_TEST_INDEX_INDEX_TEST_UTIL_H

#include <chain.h>
#include <kernel/cs_main.h>
#include <test/lib/chain_builder.h>
#include <test/lib/scratch_dir.h>
#include <util/time.h>
#include <validation.h>

#include <gtest/gtest.h>

/** A regression-test chain and a scratch directory for index databases, with the steady clock
 *  frozen so that only the first block of a sync run is a checkpoint. */
class IndexChainTest : public ::testing::Test
{
protected:
    test::ChainBuilder chain;
    ScratchDir dir;

    void SetUp() override { MockableSteadyClock::SetMockTime(MockableSteadyClock::INITIAL_MOCK_TIME); }
    void TearDown() override { MockableSteadyClock::ClearMockTime(); }

    CBlockIndex* At(int height) { return WITH_LOCK(cs_main, return chain.Active().m_chain.At(height)); }
    int TipHeight() { return WITH_LOCK(cs_main, return chain.Tip()->nHeight); }
};

#endif // VESSARO_TEST_INDEX_INDEX_TEST_UTIL_H
