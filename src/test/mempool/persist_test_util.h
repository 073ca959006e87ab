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

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <map>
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
