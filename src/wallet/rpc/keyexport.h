// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_RPC_KEYEXPORT_H
#define VESSARO_WALLET_RPC_KEYEXPORT_H

#include <rpc/util.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wallet {

RPCHelpMan dumpprivkey();
RPCHelpMan dumpmasterprivkey();
RPCHelpMan listdescriptors();

/** One descriptor key manager as listdescriptors shows it. */
struct DescriptorListEntry {
    std::string descriptor;
    int64_t creation_time{0};
    bool active{false};
    std::optional<bool> internal;
    std::optional<std::pair<int64_t, int64_t>> range;
    int64_t next_index{0};
};

/** Sorts the entries by descriptor text, byte by byte, a prefix before its extensions. */
void SortDescriptorEntries(std::vector<DescriptorListEntry>& entries);

} // namespace wallet

#endif // VESSARO_WALLET_RPC_KEYEXPORT_H
