// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Reading mempool.dat from untrusted bytes into a pool over a small fake chain whose scripts all
// pass, so that well-formed records reach the acceptance rules: the load succeeds, stops or is
// refused, and the pool it leaves is consistent; never a crash.

#include <node/mempool_persist.h>
#include <test/fuzz/fuzz_scratch.h>
#include <test/mempool/acceptance_test_util.h>
#include <txmempool.h>
#include <util/fs.h>
#include <util/signalinterrupt.h>
#include <util/translation.h>

#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const fs::path dir = FuzzScratch::MakeDir("mempool_file_");
    const fs::path path = dir / fs::path{"mempool.dat"};
    FuzzScratch::WriteInput(path, data, size);
    // The chain is made once (a load changes only the pool); every input gets an empty pool.
    static acceptance_test::AcceptFixture& fixture{*[] {
        auto* made{new acceptance_test::AcceptFixture};
        made->chain.scripts_always_pass = true;
        // Three confirmed coins that records may spend (the seeds spend the first).
        for (int i = 0; i < 3; ++i) (void)made->Coin();
        return made;
    }()};
    bilingual_str error;
    fixture.pool = std::make_unique<CTxMemPool>(acceptance_test::AcceptFixture::Defaults(), error);
    util::SignalInterrupt interrupt;
    (void)node::LoadMempool(*fixture.pool, path, fixture.chain, interrupt, node::ImportMempoolOptions{});
    LOCK(::cs_main);
    fixture.pool->check(fixture.chain.CoinsTip(), fixture.chain.ActiveChain().Height() + 1);
    return 0;
}
