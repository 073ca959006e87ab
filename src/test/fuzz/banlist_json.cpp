// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Reading banlist.json from untrusted text: a clean refusal (the file moved aside) or a map of
// valid subnets; never a crash.

#include <addrdb.h>
#include <test/fuzz/fuzz_scratch.h>
#include <util/fs.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const fs::path dir = FuzzScratch::MakeDir("banlist_");
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const fs::path base = dir / fs::path{"banlist"};
    FuzzScratch::WriteInput(base + fs::path{".json"}, data, size);
    CBanDB db{base};
    banmap_t bans;
    if (db.Read(bans)) {
        for (const auto& [subnet, record] : bans) assert(subnet.IsValidSubnet() && record.version == 1);
    }
    return 0;
}
