// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_KEYPOOL_H
#define VESSARO_WALLET_KEYPOOL_H

#include <pubkey.h>
#include <serialize.h>

#include <cstdint>

namespace wallet {

/** An entry of the legacy key pool (the value of a "pool" record). */
class KeyPoolEntry
{
public:
    /** The version word written in front of every entry; never read. */
    static constexpr int32_t STORED_VERSION{259900};

    int64_t nTime;
    CPubKey vchPubKey;
    bool fInternal{false};
    bool m_pre_split{false};

    /** Now, an invalid key, external, not pre-split. */
    KeyPoolEntry();
    KeyPoolEntry(const CPubKey& pubkey, bool internal);

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        s << STORED_VERSION << nTime << vchPubKey << fInternal << m_pre_split;
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        int32_t unused_version;
        s >> unused_version >> nTime >> vchPubKey;
        // Entries of old wallets end before either flag.
        fInternal = false;
        m_pre_split = false;
        if (s.empty()) return;
        s >> fInternal;
        if (s.empty()) return;
        s >> m_pre_split;
    }
};

} // namespace wallet

#endif // VESSARO_WALLET_KEYPOOL_H
