// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_MEMPOOL_PERSIST_TEST_UTIL_H
#define VESSARO_TEST_MEMPOOL_PERSIST_TEST_UTIL_H

// Header-only and free of the unit-test framework: the fuzz targets, which link no test library,
// write and read pool files with it too.

#include <consensus/amount.h>
#include <primitives/transaction.h>
#include <serialize.h>
#include <streams.h>
#include <test/mempool/acceptance_test_util.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <span>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace persist_test {

/** The file a pool of these transactions, in this order, would be written to (version 1), each
 *  with the entry time given and its delta among `deltas` (none when absent). */
inline std::string VersionOneFile(const std::vector<std::pair<CTransactionRef, int64_t>>& records,
                                  const std::map<Txid, CAmount>& deltas = {})
{
    DataStream file;
    file << uint64_t{1} << uint64_t{records.size()};
    for (const auto& [tx, time] : records) {
        const auto delta{deltas.find(tx->GetHash())};
        file << TX_WITH_WITNESS(*tx) << time << (delta == deltas.end() ? CAmount{0} : delta->second);
    }
    file << std::map<Txid, CAmount>{} << std::set<Txid>{};
    return std::string{reinterpret_cast<const char*>(file.data()), file.size()};
}

/** A version-1 file of records held in memory, with the offset of each record and a reader of the
 *  transaction at an offset, as a load from that file has. */
struct InMemoryFile {
    std::string bytes;
    std::vector<int64_t> offsets;

    explicit InMemoryFile(const std::vector<std::pair<CTransactionRef, int64_t>>& records) : bytes{VersionOneFile(records)}
    {
        // The version and the count, then per record the transaction, its time and its delta.
        int64_t at{16};
        for (const auto& [tx, time] : records) {
            offsets.push_back(at);
            at += static_cast<int64_t>(GetSerializeSize(TX_WITH_WITNESS(*tx))) + 16;
        }
    }

    /** Reads the transaction at an offset, as a load reads a record again from its file. */
    std::function<CTransactionRef(int64_t)> Reader() const
    {
        return [this](int64_t offset) {
            SpanReader in{std::as_bytes(std::span{bytes}).subspan(static_cast<size_t>(offset))};
            CTransactionRef tx;
            in >> TX_WITH_WITNESS(tx);
            return tx;
        };
    }
};

/** A zero-fee version-3 parent with an anchor, spending `coin` (worth 1,000,000), and the child
 *  that pays `child_fee` for it, spending its output and its anchor (and `extra`, worth as much,
 *  when given). Offered one by one, the parent is refused for its fee and the child for its
 *  missing inputs: they enter only together. */
inline std::pair<CTransactionRef, CTransactionRef> ZeroFeePair(const COutPoint& coin, std::optional<COutPoint> extra = std::nullopt,
                                                               CAmount child_fee = 5000)
{
    const CTransactionRef parent = acceptance_test::WithAnchor(acceptance_test::Tx({coin}, {1'000'000}, 3));
    std::vector<COutPoint> inputs{COutPoint{parent->GetHash(), 0}};
    if (extra) inputs.push_back(*extra);
    CMutableTransaction spend{*acceptance_test::Tx(inputs, {1'000'000 * static_cast<CAmount>(inputs.size()) - child_fee}, 3)};
    // An anchor is spent with an empty witness.
    spend.vin.emplace_back(parent->GetHash(), 1, CScript{}, 0xfffffffe);
    return {parent, MakeTransactionRef(std::move(spend))};
}

/** The figures of a finished load's count line. */
struct ImportCounts {
    int64_t succeeded{0}, failed{0}, expired{0}, already_there{0};
    bool operator==(const ImportCounts&) const = default;
};

/** What a log line says of a finished load. */
struct CountLine {
    /** Whether the line is a load's count line at all. */
    bool found{false};
    /** Its figures; none when a count line does not read as four numbers. */
    std::optional<ImportCounts> counts;
};

inline CountLine ReadCountLine(const std::string& line)
{
    static constexpr std::string_view PREFIX{"Imported mempool transactions from file: "};
    const auto at{line.find(PREFIX)};
    if (at == std::string::npos) return {};
    ImportCounts c;
    const int read{std::sscanf(line.c_str() + at + PREFIX.size(),
                               "%" SCNd64 " succeeded, %" SCNd64 " failed, %" SCNd64 " expired, %" SCNd64 " already there",
                               &c.succeeded, &c.failed, &c.expired, &c.already_there)};
    return {.found = true, .counts = read == 4 ? std::optional{c} : std::nullopt};
}

} // namespace persist_test

#endif // VESSARO_TEST_MEMPOOL_PERSIST_TEST_UTIL_H
