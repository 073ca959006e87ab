// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <chainparams.h>
#include <key.h>
#include <streams.h>
#include <test/fuzz/byte_reader.h>
#include <test/fuzz/fuzz_scratch.h>
#include <util/chaintype.h>
#include <util/translation.h>
#include <wallet/db.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// The record types the loader reads, so that most generated keys reach a real loader.
const std::array<std::string, 27> TYPES{
    "version", "minversion", "flags", "name", "purpose", "destdata", "tx", "lockedutxo", "orderposnext",
    "activeexternalspk", "activeinternalspk", "mkey", "walletdescriptor", "walletdescriptorcache",
    "walletdescriptorlhcache", "walletdescriptorkey", "walletdescriptorckey", "key", "ckey", "pool", "hdchain",
    "keymeta", "wkey", "cscript", "watchs", "watchmeta", "defaultkey"};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SelectChainParams(ChainKind::REGTEST);
    static const EllipticCurveContext context;
    return 0;
}

// A wallet database built from arbitrary records (a type picked from the loader's, then key and
// value bytes from the input), loaded into a wallet: a load result, never an abort.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace wallet;
    const fs::path dir{FuzzScratch::MakeDir("load_records_")};
    DatabaseOptions options;
    options.must_create = true;
    options.required_format = DatabaseFileFormat::Sqlite;
    options.unsafe_sync = true;
    DatabaseStatus status;
    bilingual_str error;
    auto database{OpenWalletDatabase(dir, options, status, error)};
    assert(database);
    {
        auto batch{database->CreateBatch()};
        ByteReader reader{data, size};
        while (!reader.empty()) {
            DataStream key;
            key << TYPES[reader.Byte() % TYPES.size()];
            const size_t key_len{reader.Byte()};
            for (size_t i = 0; i < key_len; ++i) key << reader.Byte();
            const size_t value_len{reader.Below(4096)};
            DataStream value;
            for (size_t i = 0; i < value_len; ++i) value << reader.Byte();
            (void)batch->WriteKey(std::move(key), std::move(value));
        }
    }
    {
        CWallet wallet{nullptr, "fuzz", std::move(database)};
        wallet.m_keypool_target = 3;
        (void)wallet.LoadWallet();
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
