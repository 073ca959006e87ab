// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <chainparams.h>
#include <key.h>
#include <test/fuzz/fuzz_scratch.h>
#include <util/chaintype.h>
#include <util/translation.h>
#include <wallet/db.h>
#include <wallet/wallet.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SelectChainParams(ChainKind::REGTEST);
    static const EllipticCurveContext context;
    return 0;
}

// A whole wallet file from the input (the corpus holds real wallet files to mutate): it opens or is
// refused, and an opened one loads to a result, never an abort.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace wallet;
    const fs::path dir{FuzzScratch::MakeDir("load_file_")};
    FuzzScratch::WriteInput(dir / "wallet.dat", data, size);
    DatabaseOptions options;
    options.must_exist = true;
    options.required_format = DatabaseFileFormat::Sqlite;
    options.unsafe_sync = true;
    DatabaseStatus status;
    bilingual_str error;
    if (auto database{OpenWalletDatabase(dir, options, status, error)}) {
        CWallet wallet{nullptr, "fuzz", std::move(database)};
        wallet.m_keypool_target = 3;
        (void)wallet.LoadWallet();
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
