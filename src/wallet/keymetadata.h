// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_KEYMETADATA_H
#define VESSARO_WALLET_KEYMETADATA_H

#include <pubkey.h>
#include <script/keyorigin.h>
#include <serialize.h>

#include <cstdint>
#include <string>

namespace wallet {

/** Metadata of a key or a watched script (the value of "keymeta" and "watchmeta" records). The
 *  fields present in the stored value depend on its version. */
class KeyMetadataRecord
{
public:
    static constexpr int VERSION_BASIC{1};
    static constexpr int VERSION_WITH_HDDATA{10};
    static constexpr int VERSION_WITH_KEY_ORIGIN{12};
    static constexpr int CURRENT_VERSION{VERSION_WITH_KEY_ORIGIN};

    int32_t nVersion{CURRENT_VERSION};
    int64_t nCreateTime{0};
    std::string hdKeypath;
    CKeyID hd_seed_id;
    KeyOrigin key_origin;
    bool has_key_origin{false};
    /** The byte that versions 2 to 9 carry; only preserved. */
    uint8_t legacy_byte{0};

    KeyMetadataRecord() = default;
    explicit KeyMetadataRecord(int64_t create_time) : nCreateTime{create_time} {}

    friend bool operator==(const KeyMetadataRecord&, const KeyMetadataRecord&) = default;

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        s << nVersion << nCreateTime;
        if (nVersion >= VERSION_WITH_HDDATA) {
            s << hdKeypath << hd_seed_id;
        } else if (nVersion >= 2) {
            s << legacy_byte;
        }
        if (nVersion >= VERSION_WITH_KEY_ORIGIN) {
            s << key_origin.master_fingerprint << key_origin.path << has_key_origin;
        }
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        s >> nVersion >> nCreateTime;
        if (nVersion >= VERSION_WITH_HDDATA) {
            s >> hdKeypath >> hd_seed_id;
        } else if (nVersion >= 2) {
            s >> legacy_byte;
        }
        if (nVersion >= VERSION_WITH_KEY_ORIGIN) {
            s >> key_origin.master_fingerprint >> key_origin.path >> has_key_origin;
        }
    }
};

/** A legacy HD chain (the value of the "hdchain" record). Two states are the same chain when
 *  their seed ids are equal. */
class HDChainState
{
public:
    static constexpr int VERSION_HD_BASE{1};
    static constexpr int VERSION_HD_CHAIN_SPLIT{2};
    static constexpr int CURRENT_VERSION{VERSION_HD_CHAIN_SPLIT};

    uint32_t nExternalChainCounter{0};
    uint32_t nInternalChainCounter{0};
    CKeyID seed_id;
    /** Memory only: one past the highest index seen in use on an inactive chain. */
    int64_t m_next_external_index{0};
    int64_t m_next_internal_index{0};
    int32_t nVersion{CURRENT_VERSION};

    friend bool operator==(const HDChainState& a, const HDChainState& b) { return a.seed_id == b.seed_id; }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        s << nVersion << nExternalChainCounter << seed_id;
        if (nVersion >= VERSION_HD_CHAIN_SPLIT) s << nInternalChainCounter;
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        s >> nVersion >> nExternalChainCounter >> seed_id;
        nInternalChainCounter = 0;
        if (nVersion >= VERSION_HD_CHAIN_SPLIT) s >> nInternalChainCounter;
    }
};

} // namespace wallet

#endif // VESSARO_WALLET_KEYMETADATA_H
