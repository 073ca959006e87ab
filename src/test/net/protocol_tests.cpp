// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <protocol.h>

#include <crypto/hex_base.h>
#include <hash.h>
#include <streams.h>
#include <test/lib/hex.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// These characters are 5a 56 51 21 in hex, the first four bytes of the serialized headers below.
const MessageStartBytes MAIN_START{'Z', 'V', 'Q', '!'};

/** 32 bytes 00 01 02 ... 1f in storage order. */
uint256 CountingHash()
{
    // Every byte differs, so a reversed or shifted hash is visible in any comparison.
    std::array<unsigned char, 32> bytes;
    for (size_t i{0}; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i);
    return uint256{bytes};
}

TEST(MessageHeaderTest, DefaultMembers)
{
    const PeerMessageHeader header;
    // The default size is the largest 32-bit value, not zero, so an unset header cannot pass for
    // one with an empty payload.
    EXPECT_EQ(header.m_payload_size, 0xFFFFFFFFu);
    EXPECT_EQ(header.GetMessageType(), "");
    // An empty type passes this check, so it does not tell whether a type was set.
    EXPECT_TRUE(header.HasValidMessageType());
    DataStream s;
    s << header;
    // The groups are the start bytes, the 12-byte type, the payload size and the checksum: 4 + 12
    // + 4 + 4 = 24 bytes.
    EXPECT_EQ(HexOf(s), "00000000" "000000000000000000000000" "ffffffff" "00000000");
}

// The header is built, written and read back, so both directions are checked against the same
// fixed bytes.
TEST(MessageHeaderTest, WireLayoutWithChecksum)
{
    const std::string payload{"hello vessaro"};
    PeerMessageHeader header{MAIN_START, "version", static_cast<uint32_t>(payload.size())};
    EXPECT_EQ(header.GetMessageType(), "version");
    EXPECT_TRUE(header.HasValidMessageType());

    // The transport fills in the first four bytes of the payload's double SHA-256.
    HashWriter hasher;
    hasher.write(std::as_bytes(std::span{payload}));
    const uint256 digest{hasher.DoubleHash()};
    // The checksum is taken from the digest in storage order. The printed form of a uint256 is
    // reversed, so its leading digits would be the wrong bytes.
    std::memcpy(header.m_checksum, digest.data(), PeerMessageHeader::CHECKSUM_SIZE);

    DataStream s;
    s << header;
    ASSERT_EQ(s.size(), PeerMessageHeader::HEADER_SIZE);
    // Pins the constant itself, since the check above would still pass if both changed together.
    // The size is written little-endian, so 13 becomes 0d000000.
    ASSERT_EQ(PeerMessageHeader::HEADER_SIZE, 24u);
    // Double SHA-256 of "hello vessaro" starts ed453bbd (Python hashlib).
    EXPECT_EQ(HexOf(s), "5a565121" "76657273696f6e0000000000" "0d000000" "ed453bbd");

    PeerMessageHeader read;
    s >> read;
    EXPECT_EQ(read.m_message_start, MAIN_START);
    EXPECT_EQ(read.GetMessageType(), "version");
    EXPECT_EQ(read.m_payload_size, 13u);
    EXPECT_EQ(HexStrOf(std::span<const unsigned char>{read.m_checksum}), "ed453bbd");
}

// Twelve characters fill the field and leave no room for a closing zero, so reading the type has
// to stop at the end of the field.
TEST(MessageHeaderTest, FullLengthType)
{
    const PeerMessageHeader header{MAIN_START, "abcdefghijkl", 0};
    EXPECT_EQ(header.GetMessageType(), "abcdefghijkl");
    EXPECT_TRUE(header.HasValidMessageType());
    DataStream s;
    s << header;
    // Two hex digits per byte: skipping 8 digits passes the start bytes, and the next 24 are the
    // type field.
    EXPECT_EQ(HexOf(s).substr(8, 24), "6162636465666768696a6b6c");
}

TEST(MessageHeaderDeathTest, TypeLongerThanTheField)
{
    // Thirteen characters are one too many, and the constructor aborts instead of cutting the type
    // short. The expected text is a regular expression, hence the escaped brackets.
    EXPECT_DEATH(PeerMessageHeader(MAIN_START, "abcdefghijklm", 0), "msg_type\\[i\\] == 0");
}

// A valid type is a run of characters from 0x20 to 0x7E followed by nothing but zeros up to the
// end of the field. The cases sit on both sides of these limits: space and '~' pass, while 0x1F
// and 0x7F fail.
TEST(MessageHeaderTest, ValidTypeRule)
{
    struct Case {
        std::vector<unsigned char> field;
        bool valid;
    };
    const auto field = [](std::initializer_list<unsigned char> bytes) { return std::vector<unsigned char>(bytes); };
    for (const Case& c : std::vector<Case>{
             {field({}), true},
             {field({'p', 'i', 'n', 'g'}), true},
             {field({' ', '~'}), true},
             {field({'p', 'i', 'n', 'g', 0, 'x'}), false},
             {field({'p', 'i', 'n', 'g', 0, 0, 0, 0, 0, 0, 0, 1}), false},
             {field({0, 'a'}), false},
             {field({'p', 0x7F}), false},
             {field({'p', 0x80}), false},
             {field({'p', 0xFF}), false},
             {field({0x1F}), false},
             {field({'\n'}), false},
         }) {
        PeerMessageHeader header;
        // Only the given bytes are copied; the rest of the field keeps its default zeros. An empty
        // vector may have a null data pointer, which must not be passed to memcpy.
        if (!c.field.empty()) std::memcpy(header.m_message_type, c.field.data(), c.field.size());
        EXPECT_EQ(header.HasValidMessageType(), c.valid) << HexStrOf(c.field);
    }
}

// Reading the type and checking it are separate. The text looks like a plain "ping" although an
// 'x' follows the zero, so a caller has to ask for validity as well.
TEST(MessageHeaderTest, ReadTypeStopsAtFirstZero)
{
    PeerMessageHeader header;
    const char bytes[12]{'p', 'i', 'n', 'g', 0, 'x', 0, 0, 0, 0, 0, 0};
    std::memcpy(header.m_message_type, bytes, sizeof(bytes));
    EXPECT_EQ(header.GetMessageType(), "ping");
    EXPECT_FALSE(header.HasValidMessageType());
}

TEST(InventoryTest, WireForm)
{
    const CInv inv{INV_WTX | INV_WITNESS_FLAG, CountingHash()};
    DataStream s;
    s << inv;
    // The type is 5 with flag 0x40000000, written little-endian as 05 00 00 40. The hash follows
    // in storage order, not reversed as in its text.
    EXPECT_EQ(HexOf(s), "05000040" "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    CInv read;
    s >> read;
    EXPECT_EQ(read, inv);

    const CInv empty;
    EXPECT_EQ(empty.type, 0u);
    EXPECT_TRUE(empty.hash.IsNull());
}

// Flag 0x40000000 adds the "witness-" prefix to the name of the kind. The top bit has no effect on
// the name: 0x80000002 is still "block", and 0xC0000003 differs from kind 3 only by the prefix.
TEST(InventoryTest, MessageTypes)
{
    struct Case {
        uint32_t type;
        const char* text;
    };
    for (const Case& c : std::vector<Case>{
             {1, "tx"},
             {2, "block"},
             {3, "merkleblock"},
             {4, "cmpctblock"},
             {5, "wtx"},
             {0x40000001, "witness-tx"},
             {0x40000002, "witness-block"},
             {0x40000005, "witness-wtx"},
             {0x80000002, "block"},
             {0xC0000003, "witness-merkleblock"},
         }) {
        EXPECT_EQ(CInv(c.type, uint256{}).GetMessageType(), c.text) << c.type;
    }
}

// Known kinds run from 1 to 5. The flag alone, 0x40000000, leaves kind 0 and so throws too.
TEST(InventoryTest, UnknownKindThrows)
{
    struct Case {
        uint32_t type;
        const char* message;
    };
    for (const Case& c : std::vector<Case>{
             {0, "CInv::GetMessageType(): type=0 unknown type"},
             {6, "CInv::GetMessageType(): type=6 unknown type"},
             {0x40000000, "CInv::GetMessageType(): type=1073741824 unknown type"},
             {0xFFFFFFFF, "CInv::GetMessageType(): type=-1 unknown type"},
             {0x80000000, "CInv::GetMessageType(): type=-2147483648 unknown type"},
         }) {
        try {
            (void)CInv(c.type, uint256{}).GetMessageType();
            // Reached only if nothing was thrown; without it a silent success would pass.
            ADD_FAILURE() << "no exception for type " << c.type;
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(InventoryTest, Text)
{
    // uint256 text is the stored bytes reversed.
    const std::string hash_text{"1f1e1d1c1b1a191817161514131211100f0e0d0c0b0a09080706050403020100"};
    // For an unknown kind the text falls back to the type as eight hex digits and does not throw
    // as GetMessageType does, so any item can be printed.
    EXPECT_EQ(CInv(0, CountingHash()).ToString(), "0x00000000 " + hash_text);
    EXPECT_EQ(CInv(6, CountingHash()).ToString(), "0x00000006 " + hash_text);
    EXPECT_EQ(CInv(0xFFFFFFFF, CountingHash()).ToString(), "0xffffffff " + hash_text);
    EXPECT_EQ(CInv(0x40000001, CountingHash()).ToString(), "witness-tx " + hash_text);
    EXPECT_EQ(CInv(2, CountingHash()).ToString(), "block " + hash_text);
}

TEST(InventoryTest, OrderByTypeThenStoredBytes)
{
    std::array<unsigned char, 32> low{}, high{};
    // Byte 0 decides, although the printed form (reversed) would put `low` after `high`.
    low[0] = 0x01;
    // The last stored byte is printed first, so the text of low begins with ff and that of high
    // with 00.
    low[31] = 0xFF;
    high[0] = 0x02;
    // c has the larger type but an all-zero hash, so it sorts last only if the type is compared
    // before the hash.
    const CInv a{1, uint256{low}}, b{1, uint256{high}}, c{2, uint256{}};
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(b < a);
    EXPECT_TRUE(b < c);
    // An item is never less than itself, which ordered containers rely on.
    EXPECT_FALSE(a < a);
    // Types compare as unsigned numbers. As signed ones, 0x80000000 would be negative and sort
    // first.
    EXPECT_TRUE(CInv(0x7FFFFFFF, uint256{high}) < CInv(0x80000000, uint256{}));
}

TEST(InventoryTest, TransactionItems)
{
    const uint256 hash{CountingHash()};
    // Only plain tx, witness-tx and wtx items name a transaction here. The match is on the full
    // type: 0x40000005 and 0x80000001 are turned down although their low bits name a transaction
    // kind.
    for (const uint32_t type : {0u, 2u, 3u, 4u, 6u, 0x40000002u, 0x40000005u, 0x80000001u}) {
        EXPECT_FALSE(CInv(type, hash).IsGenTxMsg()) << type;
    }
    EXPECT_EQ(InvToGenTxid(CInv(INV_TX, hash)), GenTxid::Txid(hash));
    // The witness flag asks for another form of the transaction, but the hash is still a txid.
    EXPECT_EQ(InvToGenTxid(CInv(INV_TX | INV_WITNESS_FLAG, hash)), GenTxid::Txid(hash));
    const GenTxid wtx{InvToGenTxid(CInv(INV_WTX, hash))};
    EXPECT_TRUE(wtx.IsWtxid());
    EXPECT_EQ(wtx.GetHash(), hash);
    // The hash is the same, but the kind of id takes part in the comparison.
    EXPECT_NE(wtx, GenTxid::Txid(hash));
}

TEST(InventoryDeathTest, NonTransactionItemToGenTxid)
{
    // Callers must check IsGenTxMsg first, as a block item aborts the process. The parentheses are
    // escaped because the expected text is a regular expression.
    EXPECT_DEATH(InvToGenTxid(CInv(INV_BLOCK, uint256{})), "inv.IsGenTxMsg\\(\\)");
}

TEST(ServiceFlagsTest, Names)
{
    using Names = std::vector<std::string>;
    EXPECT_EQ(ServiceFlagNames(0), Names{});
    // 0x409 is 0x400 + 0x8 + 0x1. Names come in order of rising bit number.
    EXPECT_EQ(ServiceFlagNames(0x409), (Names{"NETWORK", "WITNESS", "NETWORK_LIMITED"}));
    // A bit without a name is shown by its position, so no set bit is lost from the list.
    EXPECT_EQ(ServiceFlagNames((1ULL << 1) | (1ULL << 28)), (Names{"UNKNOWN[2^1]", "BLAKE2B?"}));
    // Twelve bits are set: 0, 2, 6, 10 to 13, 24 and 26 to 29, which gives twelve names.
    EXPECT_EQ(ServiceFlagNames(0x3D003C45),
              (Names{"NETWORK", "BLOOM", "COMPACT_FILTERS", "NETWORK_LIMITED", "P2P_V2", "UTREEXO",
                     "UTREEXO_ARCHIVE", "UTREEXO_TMP?", "REPLACE_BY_FEE?", "REDUCED_DATA?", "BLAKE2B?",
                     "MALICIOUS?"}));
    // The constant has to be 64 bits wide, as shifting a plain int this far is undefined.
    EXPECT_EQ(ServiceFlagNames(1ULL << 63), Names{"UNKNOWN[2^63]"});
    EXPECT_EQ(ServiceFlagNames((1ULL << 25) | (1ULL << 30) | (1ULL << 32)),
              (Names{"UNKNOWN[2^25]", "UNKNOWN[2^30]", "UNKNOWN[2^32]"}));

    // With all bits set there is one entry per bit, so the index in the list equals the bit
    // number.
    const Names all{ServiceFlagNames(~uint64_t{0})};
    ASSERT_EQ(all.size(), 64u);
    EXPECT_EQ(all[0], "NETWORK");
    EXPECT_EQ(all[1], "UNKNOWN[2^1]");
    EXPECT_EQ(all[29], "MALICIOUS?");
    EXPECT_EQ(all[63], "UNKNOWN[2^63]");
}

// The constants are compared with literal values, so moving a flag to another bit fails here even
// if the names are moved along with it.
TEST(ServiceFlagsTest, BitValues)
{
    EXPECT_EQ(uint64_t{NODE_NETWORK}, 0x1u);
    EXPECT_EQ(uint64_t{NODE_BLOOM}, 0x4u);
    EXPECT_EQ(uint64_t{NODE_WITNESS}, 0x8u);
    EXPECT_EQ(uint64_t{NODE_COMPACT_FILTERS}, 0x40u);
    EXPECT_EQ(uint64_t{NODE_NETWORK_LIMITED}, 0x400u);
    EXPECT_EQ(uint64_t{NODE_P2P_V2}, 0x800u);
    EXPECT_EQ(uint64_t{NODE_UTREEXO}, 0x1000u);
    EXPECT_EQ(uint64_t{NODE_UTREEXO_ARCHIVE}, 0x2000u);
    EXPECT_EQ(uint64_t{NODE_UTREEXO_TMP}, 0x1000000u);
    EXPECT_EQ(uint64_t{NODE_REPLACE_BY_FEE}, 0x4000000u);
    EXPECT_EQ(uint64_t{NODE_REDUCED_DATA}, 0x8000000u);
    EXPECT_EQ(uint64_t{NODE_BLAKE2B}, 0x10000000u);
    EXPECT_EQ(uint64_t{NODE_MALICIOUS}, 0x20000000u);
}

} // namespace
