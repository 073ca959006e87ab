// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <chainparams.h>
#include <common/args.h>
#include <key.h>
#include <test/fuzz/fuzz_scratch.h>
#include <util/chaintype.h>
#include <util/translation.h>
#include <wallet/dump.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SelectChainParams(ChainKind::REGTEST);
    static const EllipticCurveContext context;
    return 0;
}

// Arbitrary dump text: the import succeeds or fails with a message, and a failed one leaves no
// wallet files behind.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace wallet;
    const fs::path dir{FuzzScratch::MakeDir("dump_import_")};
    FuzzScratch::WriteInput(dir / "input.dump", data, size);
    ArgsManager args;
    args.ForceSetOption("-dumpfile", PathToUtf8String(dir / "input.dump"));
    args.ForceSetOption("-format", "sqlite");
    args.ForceSetOption("-unsafesqlitesync", "1");
    bilingual_str error;
    std::vector<bilingual_str> warnings;
    const fs::path wallet_path{dir / "w"};
    if (!CreateWalletFromDump(args, "w", wallet_path, error, warnings)) {
        if (error.empty() || fs::exists(wallet_path)) __builtin_trap();
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
