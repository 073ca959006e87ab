// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <chainparams.h>
#include <test/fuzz/byte_reader.h>
#include <test/fuzz/fuzz_failing_vfs.h>
#include <test/fuzz/fuzz_scratch.h>
#include <test/fuzz/fuzz_wallet_records.h>
#include <util/chaintype.h>
#include <util/fs.h>
#include <util/translation.h>
#include <wallet/db.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

namespace {

using namespace wallet;
using namespace wallet_records;

DatabaseOptions Options(bool create)
{
    return wallet_records::Options(DatabaseFileFormat::Sqlite, create);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SelectChainParams(ChainKind::REGTEST);
    // The wallet sets the library up at its first open and shuts it down after its last close,
    // and a restart of the library puts the system's own layer back as the default. One database
    // is kept open for the whole run, and the layer goes in after its open.
    static std::unique_ptr<WalletDatabase> keeper{[] {
        DatabaseStatus status;
        bilingual_str error;
        std::unique_ptr<WalletDatabase> database{
            OpenWalletDatabase(FuzzScratch::MakeDir("sqlite_write_faults_keeper_"), Options(/*create=*/true), status, error)};
        if (!database) __builtin_trap();
        return database;
    }()};
    FailingVfs::Install();
    return 0;
}

// Writes, erasures and transactions on a wallet database while the disk refuses one write, sync or
// truncate (or every one from then on): each call that answered success is in the file when it is
// opened again, and each that answered failure is not, also after a power cut that takes every
// write no accepted sync made durable. A commit whose sync failed answers from what the disk holds;
// an answer that says otherwise is a record lost or one kept behind the caller's back.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ByteReader reader{data, size};
    const fs::path dir{FuzzScratch::MakeDir("sqlite_write_faults_")};
    {
        DatabaseStatus status;
        bilingual_str error;
        std::unique_ptr<WalletDatabase> database{OpenWalletDatabase(dir, Options(/*create=*/true), status, error)};
        if (!database) __builtin_trap();
        std::optional<Records> committed{ReadAll(*database)};
        if (!committed) __builtin_trap();
        const uint32_t at{1 + reader.Below(96)};
        const auto answer{static_cast<FailingVfs::Answer>(reader.Below(3))};
        const bool persist{reader.Bool()};
        // Now and then the power goes after the run: only what reached the disk through an
        // accepted sync is found by the next open, not what the page cache still holds.
        const bool crash{reader.Below(4) == 0};
        FailingVfs::Arm(at, answer, persist, crash);
        std::unique_ptr<DatabaseBatch> batch{database->CreateBatch(/*flush_on_close=*/true)};
        std::optional<Records> pending;
        for (int step = 0; step < 48 && !reader.empty(); ++step) {
            Records& target{pending ? *pending : *committed};
            switch (reader.Below(7)) {
            case 0:
            case 1: {
                const Bytes key{MakeKey(reader)};
                const Bytes value{MakeValue(reader)};
                if (batch->WriteKey(DataStream{key}, DataStream{value})) target.insert_or_assign(key, value);
                break;
            }
            case 2: {
                const Bytes key{MakeKey(reader)};
                if (batch->EraseRecordKey(DataStream{key})) target.erase(key);
                break;
            }
            case 3: {
                const Bytes prefix{MakeKey(reader)};
                if (batch->EraseKeyPrefix(prefix)) EraseUnder(target, prefix);
                break;
            }
            case 4:
                if (!pending && batch->TxnBegin()) pending = *committed;
                break;
            case 5:
                if (!pending) break;
                if (batch->TxnCommit()) {
                    committed = std::move(pending);
                } else {
                    // As every caller does after a refused commit: nothing of it stands.
                    (void)batch->TxnAbort();
                }
                pending.reset();
                break;
            case 6:
                if (!pending) break;
                (void)batch->TxnAbort();
                pending.reset();
                break;
            }
        }
        if (pending) (void)batch->TxnAbort();
        batch.reset();
        FailingVfs::Disarm();
        database.reset();
        FailingVfs::LoseUnsynced();

        // What the next open finds, with the disk whole again.
        std::unique_ptr<WalletDatabase> reopened{OpenWalletDatabase(dir, Options(/*create=*/false), status, error)};
        if (!reopened) __builtin_trap();
        const std::optional<Records> found{ReadAll(*reopened)};
        if (!found || *found != *committed) __builtin_trap();
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
