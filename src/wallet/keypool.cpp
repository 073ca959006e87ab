// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/keypool.h>

#include <util/time.h>

namespace wallet {

KeyPoolEntry::KeyPoolEntry() : nTime{NodeTimeSeconds()} {}

KeyPoolEntry::KeyPoolEntry(const CPubKey& pubkey, bool internal)
    : nTime{NodeTimeSeconds()}, vchPubKey{pubkey}, fInternal{internal} {}

} // namespace wallet
