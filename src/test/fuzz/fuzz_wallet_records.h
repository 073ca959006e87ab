// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_FUZZ_FUZZ_WALLET_RECORDS_H
#define VESSARO_TEST_FUZZ_FUZZ_WALLET_RECORDS_H

// The records of a wallet database as the write-fault targets keep them: what they expect a reopened
// file to hold, and the keys and values they write.

#include <streams.h>
#include <test/fuzz/byte_reader.h>
#include <wallet/db.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace wallet_records {

using Bytes = std::vector<std::byte>;
using Records = std::map<Bytes, Bytes>;

/** How the write-fault targets open a database of `format`: made anew, or one that must exist. */
inline wallet::DatabaseOptions Options(wallet::DatabaseFileFormat format, bool create)
{
    wallet::DatabaseOptions options;
    options.must_create = create;
    options.must_exist = !create;
    options.required_format = format;
    // The syncs are what a failing disk refuses: they stay on.
    options.unsafe_sync = false;
    return options;
}

/** Every record of the database, or nothing when it cannot be read whole. */
inline std::optional<Records> ReadAll(wallet::WalletDatabase& database)
{
    Records records;
    std::unique_ptr<wallet::DatabaseBatch> batch{database.CreateBatch(/*flush_on_close=*/false)};
    std::unique_ptr<wallet::DatabaseCursor> cursor{batch ? batch->GetNewCursor() : nullptr};
    if (!cursor) return std::nullopt;
    while (true) {
        DataStream key, value;
        const wallet::DatabaseCursor::Status status{cursor->Next(key, value)};
        if (status == wallet::DatabaseCursor::Status::DONE) return records;
        if (status == wallet::DatabaseCursor::Status::FAIL) return std::nullopt;
        records.insert_or_assign(Bytes(key.begin(), key.end()), Bytes(value.begin(), value.end()));
    }
}

/** Keys from a small alphabet, so that writes meet each other and erased prefixes hold records. */
inline Bytes MakeKey(ByteReader& reader)
{
    Bytes key;
    const size_t length{1 + reader.Below(3)};
    for (size_t i = 0; i < length; ++i) key.push_back(std::byte{static_cast<uint8_t>('a' + reader.Below(3))});
    return key;
}

/** Values long enough, now and then, to spill over pages: more of the file changes in one write. */
inline Bytes MakeValue(ByteReader& reader)
{
    const size_t length{reader.Bool() ? reader.Below(8) : reader.Below(6000)};
    const std::byte fill{reader.Byte()};
    Bytes value(length, fill);
    if (!value.empty()) value.front() = std::byte{reader.Byte()};
    return value;
}

inline void EraseUnder(Records& records, const Bytes& prefix)
{
    for (auto it{records.begin()}; it != records.end();) {
        const bool under{it->first.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), it->first.begin())};
        it = under ? records.erase(it) : std::next(it);
    }
}

} // namespace wallet_records

#endif // VESSARO_TEST_FUZZ_FUZZ_WALLET_RECORDS_H
