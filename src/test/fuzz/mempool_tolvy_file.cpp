// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Reading mempool-tolvy.dat from untrusted bytes: applied, refused silently or refused with the
// deserialize message; never a crash.

#include <kernel/mempool_options.h>
#include <node/mempool_persist.h>
#include <txmempool.h>
#include <test/fuzz/fuzz_scratch.h>
#include <util/fs.h>
#include <util/translation.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const fs::path dir = FuzzScratch::MakeDir("tolvy_");
    const fs::path path = dir / fs::path{"mempool-tolvy.dat"};
    FuzzScratch::WriteInput(path, data, size);
    bilingual_str error;
    CTxMemPool pool{kernel::MemPoolOptions{}, error};
    (void)node::LoadMempoolTolvy(pool, path, fsbridge::fopen);
    for (const PrioritisedTxRecord& record : pool.ListPrioritised()) assert(record.delta == 0);
    return 0;
}
