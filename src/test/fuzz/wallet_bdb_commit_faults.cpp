// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <chainparams.h>
#include <test/fuzz/byte_reader.h>
#include <test/fuzz/fuzz_refusing_fs.h>
#include <test/fuzz/fuzz_scratch.h>
#include <test/fuzz/fuzz_wallet_records.h>
#include <util/chaintype.h>
#include <util/fs.h>
#include <util/translation.h>
#include <wallet/db.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

namespace {

using namespace wallet;
using namespace wallet_records;

DatabaseOptions Options(bool create)
{
    return wallet_records::Options(DatabaseFileFormat::Berkeley, create);
}

} // namespace

// The library keeps some of its own allocations once a write of its log was refused (the panic's
// state among them, which the environment's close leaves to the process by design); what it
// allocates for itself is not the program's to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:__os_malloc\n"; }

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SelectChainParams(ChainKind::REGTEST);
    return 0;
}

// Transactions on a legacy (Berkeley DB) wallet database while the disk refuses the K-th write or
// sync of the environment's log (once or from then on; a failed device or a full disk), inside a
// transaction or in its commit. The process is taken as killed right after the last answer: the
// file opened again from what the disk then holds (without what a refused write never wrote, nor
// what a refused sync left undurable) holds every transaction whose commit answered success, and
// none that was undone. A commit that answered failure stands whole or not at all: the caller stops
// there, as a wallet command does.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ByteReader reader{data, size};
    const fs::path dir{FuzzScratch::MakeDir("bdb_commit_faults_")};
    const fs::path killed{FuzzScratch::MakeDir("bdb_commit_killed_")};
    const fs::path wallet{dir / "w"};
    const fs::path left{killed / "w"};
    Records committed;
    std::optional<Records> failed;
    {
        DatabaseStatus status;
        bilingual_str error;
        std::unique_ptr<WalletDatabase> database{OpenWalletDatabase(wallet, Options(/*create=*/true), status, error)};
        if (!database) __builtin_trap();
        std::unique_ptr<DatabaseBatch> batch{database->CreateBatch(/*flush_on_close=*/false)};

        refusing_fs::Refusals refusals;
        refusals.log_at = 1 + reader.Below(24);
        refusals.log_calls = static_cast<uint8_t>(1 + reader.Below(3));
        refusals.log_persist = reader.Bool();
        refusals.log_errno = reader.Bool() ? ENOSPC : EIO;
        refusing_fs::Set(refusals);

        for (int txn = 0; txn < 12 && !reader.empty(); ++txn) {
            if (!batch->TxnBegin()) break;
            Records pending{committed};
            bool written{true};
            const uint32_t changes{1 + reader.Below(4)};
            for (uint32_t i = 0; i < changes && written; ++i) {
                switch (reader.Below(4)) {
                case 0:
                case 1: {
                    const Bytes key{MakeKey(reader)};
                    const Bytes value{MakeValue(reader)};
                    written = batch->WriteKey(DataStream{key}, DataStream{value});
                    if (written) pending.insert_or_assign(key, value);
                    break;
                }
                case 2: {
                    const Bytes key{MakeKey(reader)};
                    written = batch->EraseRecordKey(DataStream{key});
                    if (written) pending.erase(key);
                    break;
                }
                default: {
                    const Bytes prefix{MakeKey(reader)};
                    written = batch->EraseKeyPrefix(prefix);
                    if (written) EraseUnder(pending, prefix);
                    break;
                }
                }
            }
            // A refused change undoes its transaction, as every caller does.
            if (!written) {
                (void)batch->TxnAbort();
                break;
            }
            if (reader.Below(4) == 0) {
                if (!batch->TxnAbort()) break;
                continue;
            }
            if (!batch->TxnCommit()) {
                failed = std::move(pending);
                break;
            }
            committed = std::move(pending);
        }
        // A kill right after the last answer leaves the folder as the disk holds it now.
        refusing_fs::CopyAsLeft(wallet, left);
        refusing_fs::Set({});
        if (batch->HasActiveTxn()) (void)batch->TxnAbort();
        batch.reset();
        database.reset();

        std::unique_ptr<WalletDatabase> reopened{OpenWalletDatabase(left, Options(/*create=*/false), status, error)};
        if (!reopened) __builtin_trap();
        const std::optional<Records> found{ReadAll(*reopened)};
        if (!found) __builtin_trap();
        if (*found != committed && (!failed || *found != *failed)) __builtin_trap();
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::remove_all(killed, ec);
    return 0;
}
