// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_INDEX_HEIGHT_RECORDS_H
#define VESSARO_INDEX_HEIGHT_RECORDS_H

#include <crypto/common.h>
#include <dbwrapper.h>
#include <logging.h>
#include <uint256.h>

#include <cstdint>
#include <ios>
#include <span>
#include <string>
#include <utility>

/**
 * The per-block records of the block filter and coin statistics indexes: by height ('t' and a
 * big-endian height, so that keys sort in height order) for blocks of the index's chain, and by
 * block hash ('s') for blocks a reorganisation disconnected. Only the text of the decode error
 * differs between the indexes; it is never shown.
 */
namespace index_records {

inline constexpr uint8_t DB_BLOCK_HASH{'s'};
inline constexpr uint8_t DB_BLOCK_HEIGHT{'t'};

template <const char* DECODE_ERROR>
struct HeightKey {
    int height{0};

    explicit HeightKey(int height_in) : height(height_in) {}

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        unsigned char buf[5];
        buf[0] = DB_BLOCK_HEIGHT;
        WriteBE32(buf + 1, static_cast<uint32_t>(height));
        s.write(std::as_bytes(std::span{buf}));
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        unsigned char buf[5];
        s.read(std::as_writable_bytes(std::span{buf, 1}));
        if (buf[0] != DB_BLOCK_HEIGHT) throw std::ios_base::failure(DECODE_ERROR);
        s.read(std::as_writable_bytes(std::span{buf + 1, 4}));
        height = static_cast<int>(ReadBE32(buf + 1));
    }
};

struct HashKey {
    uint256 hash;

    explicit HashKey(const uint256& hash_in) : hash(hash_in) {}

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        s << DB_BLOCK_HASH << hash;
    }
};

/** Copies the height records from start to stop (inclusive) under the hashes of their blocks. */
template <typename Key, typename Value>
bool CopyHeightIndexToHashIndex(CDBIterator& db_it, CDBBatch& batch, const std::string& index_name, int start_height,
                                int stop_height)
{
    Key key(start_height);
    db_it.SeekTo(key);
    for (int height = start_height; height <= stop_height; ++height) {
        if (!db_it.IsValid() || !db_it.ReadKey(key) || key.height != height) {
            LogError("%s: unexpected key in %s: expected (%c, %d)\n", "CopyHeightIndexToHashIndex", index_name,
                     static_cast<char>(DB_BLOCK_HEIGHT), height);
            return false;
        }
        std::pair<uint256, Value> value;
        if (!db_it.ReadValue(value)) {
            LogError("%s: unable to read value in %s at key (%c, %d)\n", "CopyHeightIndexToHashIndex", index_name,
                     static_cast<char>(DB_BLOCK_HEIGHT), height);
            return false;
        }
        batch.Put(HashKey(value.first), value.second);
        db_it.Advance();
    }
    return true;
}

} // namespace index_records

#endif // VESSARO_INDEX_HEIGHT_RECORDS_H
