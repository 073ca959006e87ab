// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_LIB_STORED_INDEX_H
#define VESSARO_TEST_LIB_STORED_INDEX_H

#include <consensus/params.h>
#include <txdb.h>
#include <uint256.h>

#include <cstdint>
#include <map>

namespace test {

/** What the block tree database holds of one block. */
struct StoredEntry {
    int height;
    uint32_t status;
};

/** Every block record of the database, read back by block hash apart from any block manager: what a
 *  restart would find. */
std::map<uint256, StoredEntry> ReadStoredIndex(kernel::BlockTreeDB& db, const Consensus::Params& params);

} // namespace test

#endif // VESSARO_TEST_LIB_STORED_INDEX_H
