// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_BDB_REWRITE_H
#define VESSARO_WALLET_BDB_REWRITE_H

#include <util/fs.h>
#include <wallet/bdb.h>

#include <array>
#include <string_view>

namespace wallet {

/** Whether the file's bytes hold each of two records' keys anywhere, in one read of the file. */
std::array<bool, 2> MayHoldKeys(const fs::path& file, std::string_view first, std::string_view second);

/** Removes what a cut-off rewrite left beside the file once the environment is open (see the
 *  definition). */
void RemoveRewriteLeftover(BerkeleyDatabase& db, bool may_hold_record);

/** Finishes what a command that replaced secrets in the file could not, cut off between its
 *  commit and the end of its rewrite. */
void FinishPendingRewrite(BerkeleyDatabase& db, bool may_hold_record);

} // namespace wallet

#endif // VESSARO_WALLET_BDB_REWRITE_H
