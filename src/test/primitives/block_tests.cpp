// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Expected header bytes and block hashes come from a separate Python model of the header encoding
// and the block hash (hashlib SHA-256 for the double and tagged hashes, hashlib BLAKE2b-256):
// test/models/model.py, whose table test/models/gen_block.py prints.

#include <primitives/block.h>

#include <consensus/merkle.h>
#include <crypto/hex_base.h>
#include <crypto/sha256.h>
#include <streams.h>
#include <test/lib/hex.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ios>
#include <random>
#include <string>
#include <vector>

namespace {

// Turns a table string into a fixed-size array, keeping the byte order of the text: the first two
// digits become element 0. The function returns a value, so it cannot use a fatal ASSERT.
template <size_t N>
std::array<unsigned char, N> A(std::string_view hex)
{
    const auto bytes = HexBytes(hex);
    // Zero-filled, so a string that is too short leaves defined bytes behind it.
    std::array<unsigned char, N> out{};
    // Records a mistyped row as a failure together with its text, then carries on.
    EXPECT_EQ(bytes.size(), N) << hex;
    // The smaller of the two sizes keeps the copy inside both the source and the array when the
    // length check above has failed.
    std::copy_n(bytes.begin(), std::min(N, bytes.size()), out.begin());
    return out;
}

// Takes the bytes in the order they are stored and serialized. GetHex prints them the other way
// round, so a string copied from GetHex output would have to be reversed first.
uint256 Blob(std::string_view stored_hex) { return uint256{A<32>(stored_hex)}; }

// One header with its expected serialization and hash. MakeHeader copies the inputs into a
// CBlockHeader; wire and hash come from the separate model and are compared as text. Version-1
// rows leave the fields that exist only in version 2 at zero, because the round trip compares them
// with a header read from 80 bytes.
struct HeaderCase {
    // Appears in failure messages and is also the key by which
    // HashPropertiesOfTheVersion2Construction finds rows, so renaming a row can break that test.
    const char* name;
    // Selects the 164-byte form instead of the 80-byte one. It is kept apart from version, and on
    // the wire it becomes bit 31 of the version word.
    bool is_v2;
    // The version without bit 31. A version-2 row with 0x20000000 is written as 0xa0000000, which
    // is 000000a0 in little-endian wire bytes.
    uint32_t version;
    const char* prev;   // stored byte order
    const char* merkle; // stored byte order
    // The full time. When the time offset flag applies, the wire holds this value minus
    // time_offset instead: 1758009600 with an offset of 1000 is written as 0x68c91518 rather than
    // 0x68c91900.
    uint32_t time;
    uint32_t bits;
    uint32_t nonce;
    uint32_t nonce2;
    uint32_t nonce3;
    const char* extranonce;
    // The low two bits choose one of four hash layouts and 0x04 turns on the time offset. The byte
    // is serialized whole, so the remaining bits are carried too.
    uint8_t header_flags;
    // Written to the wire whether or not its flag is set. The row "offset without its flag" has it
    // in the bytes while the time stays unchanged.
    uint32_t time_offset;
    // An int here but a single byte in the header, so rows must keep it within 0 to 255.
    int clear_bits;
    // Sixteen bytes in wire order; there is no reversal as with the displayed hashes.
    const char* xor_key;
    const char* mm_rhs;
    // Two bytes on the wire, so 65535 is the largest count a row can hold. It is a plain field of
    // the header here and is not derived from a list of transactions.
    uint16_t txcount;
    uint32_t height;
    // The complete header as hex, 328 digits for version 2 and 160 for version 1. After the first
    // 80 bytes, version 2 continues with nonce2, nonce3, extranonce, time_offset, txcount,
    // header_flags, the cleared-bit count, xor_key, height and mm_rhs. Integers are little-endian.
    const char* wire;
    const char* hash; // display order
};

// Other tests pick rows by position: 1 and 5 for single headers, 4 and 27 for SampleBlock. Add new
// rows at the end, or those tests will silently work on different headers. Many rows differ from
// "no key, no cleared bits" in one or two fields, so a mismatch points at the field that was
// handled wrongly.
const HeaderCase CASES[] = {
    {"all zero", true, 0x00000000, "0000000000000000000000000000000000000000000000000000000000000000", "0000000000000000000000000000000000000000000000000000000000000000", 0u, 0x00000000u, 0x00000000u, 0u, 0u, "00000000000000000000000000000000", 0x00, 0u, 0, "00000000000000000000000000000000", "0000000000000000000000000000000000000000000000000000000000000000", 0, 0u,
     "0000008000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000",
     "01242fe1d62f6bae044e46456d6d7dfa1ea55d9a983dbf1057479ecb90f9677c"},
    {"no key, no cleared bits", true, 0x20000000, "1111111111111111111111111111111111111111111111111111111111111100", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", 1758009600u, 0x1d00ffffu, 0xdeadbeefu, 7u, 16909060u, "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf", 0x00, 0u, 0, "00000000000000000000000000000000", "5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a", 4000, 123456u,
     "000000a01111111111111111111111111111111111111111111111111111111111111100000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f0019c968ffff001defbeadde0700000004030201a0a1a2a3a4a5a6a7a8a9aaabacadaeaf00000000a00f00000000000000000000000000000000000040e201005a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a",
     "fad6780cd81802707bd792a066b16f9e23fbd2a5dde6aaf8be978eefeb426d95"},
    {"no key, 77 cleared bits", true, 0x20000000, "1111111111111111111111111111111111111111111111111111111111111100", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", 1758009600u, 0x1d00ffffu, 0xdeadbeefu, 7u, 16909060u, "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf", 0x00, 0u, 77, "00000000000000000000000000000000", "5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a", 4000, 123456u,
     "000000a01111111111111111111111111111111111111111111111111111111111111100000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f0019c968ffff001defbeadde0700000004030201a0a1a2a3a4a5a6a7a8a9aaabacadaeaf00000000a00f004d0000000000000000000000000000000040e201005a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a",
     "d37503acd3ef2f37e9ba0a3999cec99abeb9e15884d50bc805a705449523a3d6"},
    {"no key, 255 cleared bits", true, 0x20000000, "1111111111111111111111111111111111111111111111111111111111111100", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", 1758009600u, 0x1d00ffffu, 0xdeadbeefu, 7u, 16909060u, "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf", 0x00, 0u, 255, "00000000000000000000000000000000", "5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a", 4000, 123456u,
     "000000a01111111111111111111111111111111111111111111111111111111111111100000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f0019c968ffff001defbeadde0700000004030201a0a1a2a3a4a5a6a7a8a9aaabacadaeaf00000000a00f00ff0000000000000000000000000000000040e201005a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a",
     "142f8ac953f047480d56c096c4d080f1bb8347c2fca76d2743391d5ec7c8d1d1"},
    {"key, whole mask", true, 0x20000000, "1111111111111111111111111111111111111111111111111111111111111100", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", 1758009600u, 0x1d00ffffu, 0xdeadbeefu, 7u, 16909060u, "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf", 0x00, 0u, 0, "0102030405060708090a0b0c0d0e0f10", "5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a", 4000, 123456u,
     "000000a01111111111111111111111111111111111111111111111111111111111111100000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f0019c968ffff001defbeadde0700000004030201a0a1a2a3a4a5a6a7a8a9aaabacadaeaf00000000a00f00000102030405060708090a0b0c0d0e0f1040e201005a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a",
     "dbe09dbdf4ab6b45578de8b16dfedc870b59cc3ca54a5cb61e335e016f24a2e0"},
    {"key, 8 cleared bits", true, 0x20000000, "1111111111111111111111111111111111111111111111111111111111111100", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", 1758009600u, 0x1d00ffffu, 0xdeadbeefu, 7u, 16909060u, "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf", 0x00, 0u, 8, "0102030405060708090a0b0c0d0e0f10", "5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a", 4000, 123456u,
     "000000a01111111111111111111111111111111111111111111111111111111111111100000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f0019c968ffff001defbeadde0700000004030201a0a1a2a3a4a5a6a7a8a9aaabacadaeaf00000000a00f00080102030405060708090a0b0c0d0e0f1040e201005a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a",
     "18b3b2fd27e178c2d065bb1f864d7d210ca82087b6a410a46000338bdef9092f"},
    {"key, 12 cleared bits", true, 0x20000000, "1111111111111111111111111111111111111111111111111111111111111100", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", 1758009600u, 0x1d00ffffu, 0xdeadbeefu, 7u, 16909060u, "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf", 0x00, 0u, 12, "0102030405060708090a0b0c0d0e0f10", "5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a", 4000, 123456u,
     "000000a01111111111111111111111111111111111111111111111111111111111111100000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f0019c968ffff001defbeadde0700000004030201a0a1a2a3a4a5a6a7a8a9aaabacadaeaf00000000a00f000c0102030405060708090a0b0c0d0e0f1040e201005a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a",
     "acf57b7a39eccabbdd396527dd4634b18884a1b6131f8e4e0006cde20b15cc39"},
    {"key, 255 cleared bits", true, 0x20000000, "1111111111111111111111111111111111111111111111111111111111111100", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", 1758009600u, 0x1d00ffffu, 0xdeadbeefu, 7u, 16909060u, "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf", 0x00, 0u, 255, "0102030405060708090a0b0c0d0e0f10", "5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a", 4000, 123456u,
     "000000a01111111111111111111111111111111111111111111111111111111111111100000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f0019c968ffff001defbeadde0700000004030201a0a1a2a3a4a5a6a7a8a9aaabacadaeaf00000000a00f00ff0102030405060708090a0b0c0d0e0f1040e201005a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a",
     "bf8f36e6f0ba0d6f1296135a73f01a8042250a7542976de19584e60efa96d417"},
    {"key of one low byte", true, 0x20000000, "1111111111111111111111111111111111111111111111111111111111111100", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", 1758009600u, 0x1d00ffffu, 0xdeadbeefu, 7u, 16909060u, "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf", 0x00, 0u, 3, "00000000000000000000000000000001", "5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a", 4000, 123456u,
     "000000a01111111111111111111111111111111111111111111111111111111111111100000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f0019c968ffff001defbeadde0700000004030201a0a1a2a3a4a5a6a7a8a9aaabacadaeaf00000000a00f00030000000000000000000000000000000140e201005a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a",
     "227573687f3ece761124dd7c67e8ea728ed148b86d30b43729135b1443cc0013"},
    {"layout 1", true, 0x20000000, "1111111111111111111111111111111111111111111111111111111111111100", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", 1758009600u, 0x1d00ffffu, 0xdeadbeefu, 7u, 16909060u, "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf", 0x01, 0u, 0, "00000000000000000000000000000000", "5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a", 4000, 123456u,
     "000000a01111111111111111111111111111111111111111111111111111111111111100000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f0019c968ffff001defbeadde0700000004030201a0a1a2a3a4a5a6a7a8a9aaabacadaeaf00000000a00f01000000000000000000000000000000000040e201005a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a",
     "f8f1005ccbd93d55b41b9a4e7c7d973bfbe0e5dc5bd298534bf622117789c7e8"},
    {"layout 2", true, 0x20000000, "1111111111111111111111111111111111111111111111111111111111111100", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", 1758009600u, 0x1d00ffffu, 0xdeadbeefu, 7u, 16909060u, "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf", 0x02, 0u, 0, "00000000000000000000000000000000", "5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a", 4000, 123456u,
     "000000a01111111111111111111111111111111111111111111111111111111111111100000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f0019c968ffff001defbeadde0700000004030201a0a1a2a3a4a5a6a7a8a9aaabacadaeaf00000000a00f02000000000000000000000000000000000040e201005a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a",
     "ff318ce5df1cc93b9ef494f786678298f3b1f53dbaccf51bc983f4ecb6748785"},
    {"layout 3", true, 0x20000000, "1111111111111111111111111111111111111111111111111111111111111100", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", 1758009600u, 0x1d00ffffu, 0xdeadbeefu, 7u, 16909060u, "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf", 0x03, 0u, 0, "00000000000000000000000000000000", "5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a", 4000, 123456u,
     "000000a01111111111111111111111111111111111111111111111111111111111111100000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f0019c968ffff001defbeadde0700000004030201a0a1a2a3a4a5a6a7a8a9aaabacadaeaf00000000a00f03000000000000000000000000000000000040e201005a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a",
     "2ddc7358ff712e6c6d3be05874626af0f5f85c10663b28d5d2755a9dcdf3d515"},
    {"high flag bits, layout 1", true, 0x20000000, "1111111111111111111111111111111111111111111111111111111111111100", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", 1758009600u, 0x1d00ffffu, 0xdeadbeefu, 7u, 16909060u, "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf", 0xf9, 0u, 0, "00000000000000000000000000000000", "5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a", 4000, 123456u,
     "000000a01111111111111111111111111111111111111111111111111111111111111100000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f0019c968ffff001defbeadde0700000004030201a0a1a2a3a4a5a6a7a8a9aaabacadaeaf00000000a00ff9000000000000000000000000000000000040e201005a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a",
     "733b46f010b0072b137b87f06a5596abbd2a7e54ed176277986eda30732e9e31"},
    {"time offset flag, no offset", true, 0x20000000, "1111111111111111111111111111111111111111111111111111111111111100", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", 1758009600u, 0x1d00ffffu, 0xdeadbeefu, 7u, 16909060u, "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf", 0x04, 0u, 0, "00000000000000000000000000000000", "5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a", 4000, 123456u,
     "000000a01111111111111111111111111111111111111111111111111111111111111100000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f0019c968ffff001defbeadde0700000004030201a0a1a2a3a4a5a6a7a8a9aaabacadaeaf00000000a00f04000000000000000000000000000000000040e201005a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a",
     "9cbd200ef69ba57c3aa482b919b9d0d216762640db0bfa9a273f99a0afbd8e8f"},
    {"time offset below time", true, 0x20000000, "1111111111111111111111111111111111111111111111111111111111111100", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", 1758009600u, 0x1d00ffffu, 0xdeadbeefu, 7u, 16909060u, "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf", 0x04, 1000u, 0, "00000000000000000000000000000000", "5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a", 4000, 123456u,
     "000000a01111111111111111111111111111111111111111111111111111111111111100000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f1815c968ffff001defbeadde0700000004030201a0a1a2a3a4a5a6a7a8a9aaabacadaeafe8030000a00f04000000000000000000000000000000000040e201005a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a",
     "85910f96b9d60db5c8cbdc8f1100b38e2ef5b6b5a5b8b36dc86adfe38a4218e6"},
    {"time offset above time (wraps)", true, 0x20000000, "1111111111111111111111111111111111111111111111111111111111111100", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", 5u, 0x1d00ffffu, 0xdeadbeefu, 7u, 16909060u, "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf", 0x07, 4294967280u, 0, "00000000000000000000000000000000", "5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a", 4000, 123456u,
     "000000a01111111111111111111111111111111111111111111111111111111111111100000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f15000000ffff001defbeadde0700000004030201a0a1a2a3a4a5a6a7a8a9aaabacadaeaff0ffffffa00f07000000000000000000000000000000000040e201005a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a",
     "1bc8c7a0755c3ebe304c3efcb56deccf7767ab335cd9b5aedae553ff97428c96"},
    {"offset without its flag", true, 0x20000000, "1111111111111111111111111111111111111111111111111111111111111100", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", 1758009600u, 0x1d00ffffu, 0xdeadbeefu, 7u, 16909060u, "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf", 0x00, 305419896u, 0, "00000000000000000000000000000000", "5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a", 4000, 123456u,
     "000000a01111111111111111111111111111111111111111111111111111111111111100000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f0019c968ffff001defbeadde0700000004030201a0a1a2a3a4a5a6a7a8a9aaabacadaeaf78563412a00f00000000000000000000000000000000000040e201005a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a",
     "6977880a7b9cddce66c85ea508cf90bc01c4af2a3a02730efab284115d5891fe"},
    {"largest version", true, 0x7fffffff, "1111111111111111111111111111111111111111111111111111111111111100", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", 1758009600u, 0x1d00ffffu, 0xdeadbeefu, 7u, 16909060u, "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf", 0x00, 0u, 0, "00000000000000000000000000000000", "5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a", 4000, 123456u,
     "ffffffff1111111111111111111111111111111111111111111111111111111111111100000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f0019c968ffff001defbeadde0700000004030201a0a1a2a3a4a5a6a7a8a9aaabacadaeaf00000000a00f00000000000000000000000000000000000040e201005a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a",
     "a00e3f73854c55b09bc2f2527a53d64a2bd6c1b29d015f0077c72f50bd57c056"},
    {"largest counts", true, 0x20000000, "1111111111111111111111111111111111111111111111111111111111111100", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", 1758009600u, 0x1d00ffffu, 0xdeadbeefu, 7u, 16909060u, "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf", 0x00, 0u, 0, "00000000000000000000000000000000", "5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a", 65535, 4294967295u,
     "000000a01111111111111111111111111111111111111111111111111111111111111100000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f0019c968ffff001defbeadde0700000004030201a0a1a2a3a4a5a6a7a8a9aaabacadaeaf00000000ffff000000000000000000000000000000000000ffffffff5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a",
     "3125c00dfd75c680e9f11f2272d25c28d5661b05aee61aaff3d8346a43c06b95"},
    {"random 0", true, 0x54cc9c11, "0aae61f128dea41b5e813dddc39770a9929a80bc8f9c883e3f2c6f448aa374cc", "69a36a87d067eb20bf7c0bceca2ed379f2984cae87e5b67a3007dc13f20c5d06", 3642426803u, 0x530874abu, 0xfd408d19u, 4070770211u, 2049328239u, "4268e79bff0c7288964db31f9c1d0dc0", 0x93, 2670857443u, 55, "00000000000000000000000000000000", "47947ee521048e181357c438ab1ea92a7aaa2ad9ebd8e2fe020e5a60ef625e8b", 48262, 3210724061u,
     "119cccd40aae61f128dea41b5e813dddc39770a9929a80bc8f9c883e3f2c6f448aa374cc69a36a87d067eb20bf7c0bceca2ed379f2984cae87e5b67a3007dc13f20c5d06b3051bd9ab740853198d40fd2306a3f26f44267a4268e79bff0c7288964db31f9c1d0dc0e30c329f86bc933700000000000000000000000000000000ddc25fbf47947ee521048e181357c438ab1ea92a7aaa2ad9ebd8e2fe020e5a60ef625e8b",
     "96538787d96f3e901190795f26c5d1b83d084aefa664e19971c73ab182f71fea"},
    {"random 1", true, 0x794bbe57, "726f32706226a7bba1f475f279692d47f818b42d9f061d8c7c32dffc43bedc32", "549ff1a9f1d2b8bc2d1b1de0fd6593f92247730e83be4fa7d9ab657bd1847715", 1689287152u, 0x47ac14ecu, 0xb6caf440u, 2073221343u, 3180772315u, "00df82bb16f12b0ce6bac05a8970263e", 0xfd, 1021195196u, 122, "c7bb0321b0d23a1818221ae9832768bf", "abef0856c814c149a35cc724e44d021a189fa0aa76ca667acc9fe844eb007bc5", 15794, 849484920u,
     "57be4bf9726f32706226a7bba1f475f279692d47f818b42d9f061d8c7c32dffc43bedc32549ff1a9f1d2b8bc2d1b1de0fd6593f92247730e83be4fa7d9ab657bd18477153446d227ec14ac4740f4cab6dfd8927bdbbb96bd00df82bb16f12b0ce6bac05a8970263ebc33de3cb23dfd7ac7bb0321b0d23a1818221ae9832768bf781ca232abef0856c814c149a35cc724e44d021a189fa0aa76ca667acc9fe844eb007bc5",
     "411cf8ec1b610fa9d04821b310d5b73e65e917a7983d0b5277a6b9a6e8a814d7"},
    {"random 2", true, 0x37d5a0b0, "389f34b1f9f5f805b37793d85d6ab622105c20e9a4687d1f44ae3c67aa16f5bf", "11537a60f39eed8d61a7b10a03b9f131f698df1d6d1982a69af28975ae52e880", 2855939653u, 0x28252201u, 0xb5e7b353u, 1809048184u, 3230809049u, "5fc290ae48059a87241bb2e142817baa", 0x35, 3033475715u, 246, "455fcfbb5ff4b017fbbd6a14e4011974", "29374fc1a2fea3536c785de006f8791a151787989ed2ae9b56d67c895f0b653e", 62635, 125523852u,
     "b0a0d5b7389f34b1f9f5f805b37793d85d6ab622105c20e9a4687d1f44ae3c67aa16f5bf11537a60f39eed8d61a7b10a03b9f131f698df1d6d1982a69af28975ae52e880c2036bf50122252853b3e7b578e2d36bd93b92c05fc290ae48059a87241bb2e142817baa832acfb4abf435f6455fcfbb5ff4b017fbbd6a14e40119748c577b0729374fc1a2fea3536c785de006f8791a151787989ed2ae9b56d67c895f0b653e",
     "ed1319e9163b71b31807977c4ae4a8288d1cc78822d2bc5744ac7cf71027c9b9"},
    {"random 3", true, 0x74be0993, "a39a7c3a137be27474407307e54c30f70ca44acffd577bde05742e56268b1784", "cd22df8f4f3c7db91fe955061385cd39d3ef034fae3ed8b96fecfb302b265aab", 3461364603u, 0x9eb1b144u, 0xc7502d14u, 2663881771u, 2712641141u, "83c57563828a7ea707a1d466f435ac17", 0x18, 3211472554u, 129, "00000000000000000000000000000000", "096b6d3f8e8b975e0ee264fa2a2acadecc43de724e9f3ac91792a83eceb01a38", 39539, 3490453457u,
     "9309bef4a39a7c3a137be27474407307e54c30f70ca44acffd577bde05742e56268b1784cd22df8f4f3c7db91fe955061385cd39d3ef034fae3ed8b96fecfb302b265aab7b3b50ce44b1b19e142d50c72b9cc79e759eafa183c57563828a7ea707a1d466f435ac17aa2e6bbf739a188100000000000000000000000000000000d1170cd0096b6d3f8e8b975e0ee264fa2a2acadecc43de724e9f3ac91792a83eceb01a38",
     "e66aef11c7740908780f39bbebc7a13b5d2fcf301b5c7cd650ed631b9427c4ac"},
    {"random 4", true, 0x7500eeae, "67b93dec54acb9464bd477cb1441a9b83d2fe73d685b3d57e6128a43057672e9", "fac6fa1a301fd31c7a3b9c2bd17e2e7f5b5a4d60823014c38ed190b286b5fbdc", 228849048u, 0x6edeae98u, 0x0aed7fb9u, 2035151259u, 1491405257u, "59e482de7537e3294bf0aad7b2125573", 0xf0, 3627277810u, 147, "c5d905307d655ed152042d58dc55801b", "1ad5d2ce18843568c6f333b3cfd5649549e1805eef965ea4cb97bd346f11357e", 55063, 3190623493u,
     "aeee00f567b93dec54acb9464bd477cb1441a9b83d2fe73d685b3d57e6128a43057672e9fac6fa1a301fd31c7a3b9c2bd17e2e7f5b5a4d60823014c38ed190b286b5fbdc98f5a30d98aede6eb97fed0a9bf14d79c909e55859e482de7537e3294bf0aad7b2125573f2dd33d817d7f093c5d905307d655ed152042d58dc55801b050d2dbe1ad5d2ce18843568c6f333b3cfd5649549e1805eef965ea4cb97bd346f11357e",
     "676201c3b4a42e7898be017bca8105e44fe84833a67e3b623fe1887a065b8b30"},
    {"random 5", true, 0x1344ecca, "f5aab58d5ce20aa49be0dc8b6fcb1ea954ffe87a63fe98ef2c6d4b831edeb428", "6a0072a6cd88b20d0df9d4a6eef15166d67eb7d1343157214567fa413a7abe16", 1471827635u, 0xd17dced0u, 0x639be475u, 1145818967u, 516215578u, "221562be8fbd2ce742f358b67e23b7ca", 0x45, 3777243783u, 96, "1a5f2b14bb4ba78843f4b1ae43b7ada2", "37e03ca89443bce1edb2389d07954c0942060c5603b47319a86bba8f66b9f520", 20108, 1118013085u,
     "caec4493f5aab58d5ce20aa49be0dc8b6fcb1ea954ffe87a63fe98ef2c6d4b831edeb4286a0072a6cd88b20d0df9d4a6eef15166d67eb7d1343157214567fa413a7abe162c249676d0ce7dd175e49b6357cf4b441ad3c41e221562be8fbd2ce742f358b67e23b7ca872a24e18c4e45601a5f2b14bb4ba78843f4b1ae43b7ada29d86a34237e03ca89443bce1edb2389d07954c0942060c5603b47319a86bba8f66b9f520",
     "1c17ca2a3a4e8e789853e44fadc8e83986021eab80e7e4fdf9a9ac86764102b3"},
    {"random 6", true, 0x1291dddc, "78e525be148e0a16bdbc6da9ee3fc472a14cd962d3ee1e4a810afa8c5ff0e543", "03af4b0edca4b2a767704e6153903887922e914f07754b80aa65cdb955b0cb20", 2048939763u, 0xa69a1a5cu, 0x5ca82eadu, 1881746067u, 2599821217u, "e3f736f0f65c1bce7da1f9edd02221a1", 0xf0, 3408554785u, 247, "00000000000000000000000000000000", "b2aea71cb0d04bcc2dcc4ae4ab6f38d21bad4deacd5f0e8e1ba9738363a8b685", 59492, 1539803219u,
     "dcdd919278e525be148e0a16bdbc6da9ee3fc472a14cd962d3ee1e4a810afa8c5ff0e54303af4b0edca4b2a767704e6153903887922e914f07754b80aa65cdb955b0cb20f356207a5c1a9aa6ad2ea85c932a2970a11ff69ae3f736f0f65c1bce7da1f9edd02221a1216b2acb64e8f0f7000000000000000000000000000000005388c75bb2aea71cb0d04bcc2dcc4ae4ab6f38d21bad4deacd5f0e8e1ba9738363a8b685",
     "b0f289b80f2277e36e93d1ab81054ef98e4ef31eb54b0ad07f38c53296b08a1e"},
    {"random 7", true, 0x555542a2, "aab4c177385dec98c3262ad85fc182ed598ab5d0034c16e2cf9d75ebf48756c1", "b7371c38e0bcad9595483cdbc48c479a9e31d4f13ef3a48a904f015a9fd3b6b6", 461162174u, 0x94b11ee0u, 0x09003644u, 4231514639u, 2549479488u, "7208f5466dd959a7ea350e0975632014", 0xad, 2343849431u, 246, "2f55229b4a4b6e938a15ba5e53673e56", "d4210164d1e08874d281981a93563e9b98fde3a79d42c53bcd787a505a9dd4bf", 13718, 3249598620u,
     "a24255d5aab4c177385dec98c3262ad85fc182ed598ab5d0034c16e2cf9d75ebf48756c1b7371c38e0bcad9595483cdbc48c479a9e31d4f13ef3a48a904f015a9fd3b6b6e778c88fe01eb194443600090fca37fc40f8f5977208f5466dd959a7ea350e0975632014d74db48b9635adf62f55229b4a4b6e938a15ba5e53673e569cf0b0c1d4210164d1e08874d281981a93563e9b98fde3a79d42c53bcd787a505a9dd4bf",
     "1ebf654452d81add9d26f76a6f00e494af91019b63dfbffbc903a85e8325727a"},
    {"v1 all zero", false, 0x00000000, "0000000000000000000000000000000000000000000000000000000000000000", "0000000000000000000000000000000000000000000000000000000000000000", 0u, 0x00000000u, 0x00000000u, 0u, 0u, "00000000000000000000000000000000", 0x00, 0u, 0, "00000000000000000000000000000000", "0000000000000000000000000000000000000000000000000000000000000000", 0, 0u,
     "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000",
     "14508459b221041eab257d2baaa7459775ba748246c8403609eb708f0e57e74b"},
    {"v1 largest version", false, 0x7fffffff, "8abf823ad2ba5b0482874d7bfbfd707f917ab6c88656f0dcf8d4fd2253faa3bc", "7d6f22f2b8fd06b6a81a9d947b78050baee649924aa62d3b2eb7f107148adc81", 4294967295u, 0x207fffffu, 0x00000001u, 0u, 0u, "00000000000000000000000000000000", 0x00, 0u, 0, "00000000000000000000000000000000", "0000000000000000000000000000000000000000000000000000000000000000", 0, 0u,
     "ffffff7f8abf823ad2ba5b0482874d7bfbfd707f917ab6c88656f0dcf8d4fd2253faa3bc7d6f22f2b8fd06b6a81a9d947b78050baee649924aa62d3b2eb7f107148adc81ffffffffffff7f2001000000",
     "c54519312149af97ad95ce3d5b03db30be838b25289a5005d41d3afe17ce2b16"},
    {"v1 random 0", false, 0x3bc12754, "de35ded8ad73f0bd602c33f8eb20ded9bcc07e38522528629452b448b169def5", "e0985fc2015a6d8b19668038dcc07088c6f8d5b0cb30e844f892e784c3d528ef", 1166319804u, 0x629b6af8u, 0xb9dbca1bu, 0u, 0u, "00000000000000000000000000000000", 0x00, 0u, 0, "00000000000000000000000000000000", "0000000000000000000000000000000000000000000000000000000000000000", 0, 0u,
     "5427c13bde35ded8ad73f0bd602c33f8eb20ded9bcc07e38522528629452b448b169def5e0985fc2015a6d8b19668038dcc07088c6f8d5b0cb30e844f892e784c3d528efbca08445f86a9b621bcadbb9",
     "ed023be63d242b507fd4c7833c22533bf81fbb54cb62619ecb07f8f2b5786450"},
    {"v1 random 1", false, 0x4aeefc49, "9d072f948fbcf0efec0fe0b78cb9d0a096bac7ced2035dc9f6ab87fecdc056e5", "820ebe338839358ce72caec8f8ba12cec9ab030463bad8780ea524227cfaaad8", 2046093168u, 0x76edd028u, 0x3e1b93fau, 0u, 0u, "00000000000000000000000000000000", 0x00, 0u, 0, "00000000000000000000000000000000", "0000000000000000000000000000000000000000000000000000000000000000", 0, 0u,
     "49fcee4a9d072f948fbcf0efec0fe0b78cb9d0a096bac7ced2035dc9f6ab87fecdc056e5820ebe338839358ce72caec8f8ba12cec9ab030463bad8780ea524227cfaaad870e7f47928d0ed76fa931b3e",
     "323206392ccb1bc589a44cc16cf90d73b4a4f326d52d4a3eaef156c607d0221e"},
    {"v1 random 2", false, 0x6451d094, "0c1f8478a792e9e0c65b6e46d13a1f285af91646e124275d504b3dcbe8b087f7", "00de49c296f6cf43a5dd34c9c9d378d193c4e1dfaa7766d787bfa4b5739abd9b", 405744788u, 0xf2140b53u, 0x167ecfa4u, 0u, 0u, "00000000000000000000000000000000", 0x00, 0u, 0, "00000000000000000000000000000000", "0000000000000000000000000000000000000000000000000000000000000000", 0, 0u,
     "94d051640c1f8478a792e9e0c65b6e46d13a1f285af91646e124275d504b3dcbe8b087f700de49c296f6cf43a5dd34c9c9d378d193c4e1dfaa7766d787bfa4b5739abd9b942c2f18530b14f2a4cf7e16",
     "6fe2279b8757c41ac5cdc709eb13b0774e038f6a1b94f19459a55436e5c69013"},
};

// Builds the in-memory header that the tests serialize and hash. A field added to CBlockHeader
// needs a line here, in HeaderCase and in ExpectSameHeader, or it keeps its default and goes
// unchecked.
CBlockHeader MakeHeader(const HeaderCase& c)
{
    CBlockHeader h;
    h.is_v2 = c.is_v2;
    // The table versions stop at 0x7fffffff, so the conversion to a signed type does not change
    // them. The version-2 marker travels in is_v2, not in the sign bit.
    h.nVersion = static_cast<int32_t>(c.version);
    h.hashPrevBlock = Blob(c.prev);
    h.hashMerkleRoot = Blob(c.merkle);
    h.nTime = c.time;
    h.nBits = c.bits;
    h.nNonce = c.nonce;
    h.nonce2 = c.nonce2;
    h.nonce3 = c.nonce3;
    h.extranonce = A<16>(c.extranonce);
    h.header_flags = c.header_flags;
    h.time_offset = c.time_offset;
    // Narrows to the one byte the header has; a table value of 256 would become 0 here without
    // notice.
    h.xor_key_mask_clear_bits = static_cast<uint8_t>(c.clear_bits);
    h.xor_key = A<16>(c.xor_key);
    h.mm_rhs = A<32>(c.mm_rhs);
    h.txcount = c.txcount;
    h.height = c.height;
    return h;
}

// Compares field by field rather than by bytes, so a failure names the field, and fields that are
// not serialized in version 1 are compared too. It takes CBlockHeader references, which lets
// SetNullClearsEverything pass a whole CBlock.
void ExpectSameHeader(const CBlockHeader& a, const CBlockHeader& b, const char* name)
{
    EXPECT_EQ(a.is_v2, b.is_v2) << name;
    EXPECT_EQ(a.nVersion, b.nVersion) << name;
    EXPECT_EQ(a.hashPrevBlock, b.hashPrevBlock) << name;
    EXPECT_EQ(a.hashMerkleRoot, b.hashMerkleRoot) << name;
    EXPECT_EQ(a.nTime, b.nTime) << name;
    EXPECT_EQ(a.nBits, b.nBits) << name;
    EXPECT_EQ(a.nNonce, b.nNonce) << name;
    EXPECT_EQ(a.nonce2, b.nonce2) << name;
    EXPECT_EQ(a.nonce3, b.nonce3) << name;
    EXPECT_EQ(a.extranonce, b.extranonce) << name;
    EXPECT_EQ(a.header_flags, b.header_flags) << name;
    EXPECT_EQ(a.time_offset, b.time_offset) << name;
    EXPECT_EQ(a.xor_key_mask_clear_bits, b.xor_key_mask_clear_bits) << name;
    EXPECT_EQ(a.xor_key, b.xor_key) << name;
    EXPECT_EQ(a.mm_rhs, b.mm_rhs) << name;
    EXPECT_EQ(a.txcount, b.txcount) << name;
    EXPECT_EQ(a.height, b.height) << name;
}

// Checks the serializer and the hash against the model for every row. Comparing the bytes first
// helps to find the cause: if the wire form is right and the hash is wrong, the fault lies in the
// hash construction.
TEST(BlockHeaderTest, WireFormAndHashAgainstModel)
{
    for (const auto& c : CASES) {
        const CBlockHeader h = MakeHeader(c);
        DataStream ss;
        ss << h;
        EXPECT_EQ(HexOf(ss), c.wire) << c.name;
        // 80 bytes are the version-1 header. Version 2 adds 84 more, for 164.
        EXPECT_EQ(ss.size(), c.is_v2 ? 164U : 80U) << c.name;
        // The size is computed by a separate call and must match the bytes really written, since
        // callers may use it without serializing.
        EXPECT_EQ(GetSerializeSize(h), c.is_v2 ? 164U : 80U) << c.name;
        EXPECT_EQ(h.GetHash().GetHex(), c.hash) << c.name;
    }
    // The fastest selection compresses independent tagged hashes of the header in pairs.
    SelectSha256Implementation(SHA256_ALL);
    // Repeats the hashes under the other selection. The expected values stay the same, because the
    // choice of implementation may change speed but not results.
    for (const auto& c : CASES) EXPECT_EQ(MakeHeader(c).GetHash().GetHex(), c.hash) << c.name << " fastest selection";
    // The selection stays in force after the test, so it is set back to 0 for those that follow.
    SelectSha256Implementation(0);
}

// Uses no recorded hashes: the portable implementation supplies the expected value for headers far
// more varied than the table. It shows that the two selections agree, while the table test ties
// them to the model.
TEST(BlockHeaderTest, FastestSelectionHashesRandomHeadersAsThePortableOne)
{
    // Random version-2 headers, half of them with a key and so a mask, every layout and every
    // count of cleared mask bits, hashed under the portable SHA-256 and under the fastest.
    std::mt19937 rng(35);
    // Generic over the container, so it serves both uint256 fields and byte arrays. One generator
    // draw is used for each byte, keeping its low 8 bits.
    const auto fill = [&](auto& bytes) {
        for (auto& b : bytes) b = static_cast<unsigned char>(rng());
    };
    for (int round = 0; round < 512; ++round) {
        CBlockHeader h;
        h.is_v2 = true;
        // Clears bit 31, which marks a version-2 header on the wire and has no place in the stored
        // version.
        h.nVersion = static_cast<int32_t>(rng() & 0x7fffffff);
        fill(h.hashPrevBlock);
        fill(h.hashMerkleRoot);
        h.nTime = rng();
        h.nBits = rng();
        h.nNonce = rng();
        h.nonce2 = rng();
        h.nonce3 = rng();
        fill(h.extranonce);
        // 512 rounds take the byte through its 256 values twice, which covers the four layouts
        // with and without the time offset flag.
        h.header_flags = static_cast<uint8_t>(round & 0xff);
        h.time_offset = rng();
        h.xor_key_mask_clear_bits = static_cast<uint8_t>(rng());
        if (round % 2) fill(h.xor_key);
        fill(h.mm_rhs);
        h.txcount = static_cast<uint16_t>(rng());
        h.height = rng();
        // The header is the same object for both hashes and just the selection changes in between,
        // so a difference can come only from the SHA-256 implementation.
        SelectSha256Implementation(0);
        const uint256 portable = h.GetHash();
        SelectSha256Implementation(SHA256_ALL);
        EXPECT_EQ(h.GetHash(), portable) << round;
    }
    // Leaves the portable selection in place for later tests, since the last round ended on the
    // fastest one.
    SelectSha256Implementation(0);
}

// Reads the model's bytes rather than the output of this program's own serializer. A mistake made
// in the same way when writing and reading would cancel out in a plain write-then-read test, but
// not here.
TEST(BlockHeaderTest, RoundTrip)
{
    for (const auto& c : CASES) {
        const CBlockHeader h = MakeHeader(c);
        DataStream ss{HexBytes(c.wire)};
        CBlockHeader back;
        ss >> back;
        // Nothing may be left over: a version-2 header has to be recognised from its version word
        // and read to its full 164 bytes.
        EXPECT_TRUE(ss.empty()) << c.name;
        ExpectSameHeader(back, h, c.name);
        // The hash is checked again on the header that was read, so it must not depend on how the
        // object was built.
        EXPECT_EQ(back.GetHash().GetHex(), c.hash) << c.name;
    }
}

// WireTime is nTime - time_offset in 32-bit unsigned arithmetic, and it applies only to a
// version-2 header with the flag set. The cases take the subtraction through zero and also keep it
// in range.
TEST(BlockHeaderTest, TimeOffsetWrapsBothWays)
{
    CBlockHeader h;
    h.is_v2 = true;
    h.header_flags = CBlockHeader::FLAG_TIME_OFFSET;
    h.nTime = 5;
    h.time_offset = 0xfffffff0;
    EXPECT_EQ(h.WireTime(), 0x15U); // 5 - 0xfffffff0 modulo 2^32

    h.nTime = 0xfffffffe;
    // No wrap this time: 0xfffffffe - 0x10 = 0xffffffee.
    h.time_offset = 0x10;
    EXPECT_EQ(h.WireTime(), 0xffffffeeU);

    // Writing subtracts the offset and reading must add it back, both modulo 2^32. Time 0 with
    // offset 0x10 is written as 0xfffffff0, and adding 0x10 wraps to 0 again. On the wire the time
    // comes before the offset and the flags, so the reader can restore nTime only after it has
    // read those later fields.
    for (uint32_t offset : {0x10U, 0xfffffff0U}) {
        h.time_offset = offset;
        for (uint32_t time : {0U, 5U, 0xfffffffeU}) {
            h.nTime = time;
            DataStream ss;
            ss << h;
            // A new object in each pass, so a correct time cannot be left over from the pass
            // before.
            CBlockHeader back;
            ss >> back;
            EXPECT_EQ(back.nTime, time) << offset;
            EXPECT_EQ(back.time_offset, offset);
        }
    }

    // Without the flag, the offset is carried but not applied.
    h.header_flags = 0;
    h.nTime = 5;
    EXPECT_EQ(h.WireTime(), 5U);
    // A version-1 header never applies an offset.
    h.header_flags = CBlockHeader::FLAG_TIME_OFFSET;
    // The flag is still set, so it is the version alone that turns the offset off: the result
    // stays 5 with an offset of 0xfffffff0 in the header.
    h.is_v2 = false;
    EXPECT_EQ(h.WireTime(), 5U);
}

// VersionWord combines nVersion with the version-2 marker. The largest stored version, 0x7fffffff,
// becomes 0xffffffff once is_v2 is set, which shows that the marker uses just bit 31.
TEST(BlockHeaderTest, VersionWord)
{
    CBlockHeader h;
    h.nVersion = 0x7fffffff;
    EXPECT_EQ(h.VersionWord(), 0x7fffffffU);
    h.is_v2 = true;
    EXPECT_EQ(h.VersionWord(), 0xffffffffU);

    // Bit 31 on the wire makes a version-2 header; the stored version never has it.
    DataStream ss{HexBytes("0100008" "0" + std::string(152, '0') + std::string(168, '0'))};
    // The stream holds 8 + 152 + 168 = 328 hex digits, a full 164-byte header. Its first bytes
    // 01000080 are 0x80000001 in little-endian order; the reader takes bit 31 as the marker and
    // stores the remaining 1 as the version.
    CBlockHeader back;
    ss >> back;
    EXPECT_TRUE(back.is_v2);
    EXPECT_EQ(back.nVersion, 1);
}

// A version-1 header supplies 80 bytes and says nothing about the other fields. Reading it into an
// object that held a version-2 header must therefore reset them, or a reused object would keep its
// old key, flags and height.
TEST(BlockHeaderTest, Version1ReadClearsVersion2Fields)
{
    CBlockHeader v2 = MakeHeader(CASES[5]);
    // Guards the choice of row. If index 5 no longer named a version-2 header, there would be
    // nothing to clear and the test would pass without proving its point.
    ASSERT_TRUE(v2.is_v2);
    CBlockHeader v1;
    // Bit 31 is clear, so the reader takes the short form.
    v1.nVersion = 3;
    v1.nTime = 1234;
    DataStream ss;
    ss << v1;
    ss >> v2; // read a version-1 header over a version-2 object
    EXPECT_FALSE(v2.is_v2);
    // v1 still has its default values in the version-2 fields, so this comparison covers the
    // fields that the 80 bytes did not contain.
    ExpectSameHeader(v2, v1, "v1 over v2");
}

// A header cut short must raise an error rather than leave a partly filled object that looks
// complete.
TEST(BlockHeaderTest, TruncatedHeaders)
{
    const HeaderCase& c = CASES[1];
    const std::string wire = c.wire;
    // 0 is an empty stream, and 79 is one byte short of the common first part. At 80 a version-1
    // header would be complete, but this row has bit 31 set and needs more. 163 is one byte short
    // of the whole.
    for (size_t len : {0UL, 79UL, 80UL, 163UL}) {
        // Two hex digits stand for one byte, hence 2 * len.
        DataStream ss{HexBytes(wire.substr(0, 2 * len))};
        CBlockHeader h;
        try {
            ss >> h;
            // Non-fatal, so the remaining lengths are still tried when one of them is accepted.
            ADD_FAILURE() << "read " << len << " bytes as a header";
        } catch (const std::ios_base::failure& e) {
            EXPECT_STREQ(e.what(), "DataStream::read(): end of data") << len;
        }
    }
}

// Compares hashes with each other, not with fixed values: whatever differs between two headers
// must show up in the hash.
TEST(BlockHeaderTest, HashPropertiesOfTheVersion2Construction)
{
    // Looks a row up by its name, so the strings used below have to match the table exactly.
    const auto hash_of = [](const char* name) {
        for (const auto& c : CASES) {
            if (std::string{c.name} == name) return MakeHeader(c).GetHash();
        }
        // Reached when no row has the name. The failure is recorded here, because the returned
        // default value could still pass the inequality checks.
        ADD_FAILURE() << name;
        return uint256{};
    };
    // The four layouts give four different hashes.
    const uint256 l0 = hash_of("no key, no cleared bits"), l1 = hash_of("layout 1"), l2 = hash_of("layout 2"), l3 = hash_of("layout 3");
    EXPECT_NE(l0, l1);
    EXPECT_NE(l0, l2);
    EXPECT_NE(l0, l3);
    EXPECT_NE(l1, l2);
    EXPECT_NE(l1, l3);
    EXPECT_NE(l2, l3);
    // Flag bits 3-7 are hashed but choose no layout.
    EXPECT_NE(hash_of("high flag bits, layout 1"), l1);

    // The mask depends on the key: the same header under two keys hashes differently.
    EXPECT_NE(hash_of("key, whole mask"), l0);

    // Changing any field changes the hash.
    CBlockHeader base = MakeHeader(CASES[1]);
    // Taken once before the edits; the lambda below compares each edited header with it.
    const uint256 base_hash = base.GetHash();
    // Works on a copy of base, so one edit does not add to another and each result belongs to a
    // single change.
    const auto changed = [&](auto&& edit) {
        CBlockHeader h = base;
        edit(h);
        return h.GetHash() != base_hash;
    };
    EXPECT_TRUE(changed([](CBlockHeader& h) { h.nNonce ^= 1; }));
    EXPECT_TRUE(changed([](CBlockHeader& h) { h.nonce2 ^= 1; }));
    EXPECT_TRUE(changed([](CBlockHeader& h) { h.nonce3 ^= 1; }));
    // The byte-array edits touch the first or the last byte, where a range that is one byte too
    // short would miss the change.
    EXPECT_TRUE(changed([](CBlockHeader& h) { h.extranonce[15] ^= 1; }));
    EXPECT_TRUE(changed([](CBlockHeader& h) { h.mm_rhs[0] ^= 1; }));
    EXPECT_TRUE(changed([](CBlockHeader& h) { h.hashPrevBlock.data()[31] ^= 1; }));
    EXPECT_TRUE(changed([](CBlockHeader& h) { h.hashMerkleRoot.data()[0] ^= 1; }));
    EXPECT_TRUE(changed([](CBlockHeader& h) { h.txcount ^= 1; }));
    EXPECT_TRUE(changed([](CBlockHeader& h) { h.height ^= 1; }));
    EXPECT_TRUE(changed([](CBlockHeader& h) { h.nBits ^= 1; }));
    EXPECT_TRUE(changed([](CBlockHeader& h) { h.nTime ^= 1; }));
    // This header does not have the time offset flag, so the offset leaves the wire time alone.
    // The hash must still change, which means that the offset itself is hashed.
    EXPECT_TRUE(changed([](CBlockHeader& h) { h.time_offset ^= 1; }));
    // Flips the lowest bit and so keeps bit 31 clear, leaving the header a valid version 2.
    EXPECT_TRUE(changed([](CBlockHeader& h) { h.nVersion ^= 1; }));
}

// Writes random blocks, reads them back from a span and compares the ids with those of
// transactions built one at a time.
TEST(BlockTest, ReadTransactionsHaveTheIdsOfTheirSerializations)
{
    // Blocks read from bytes in memory hash the ids of their transactions after reading them all,
    // those without witness data two at a time; runs of either kind, odd and even counts. Each id
    // must be the one the transaction gets when built from its editable form.
    std::mt19937 rng(36);
    // The whole set runs under both selections, because hashing in pairs may take a different path
    // in each.
    for (Sha256VariantMask mask : {Sha256VariantMask{0}, SHA256_ALL}) {
        SelectSha256Implementation(mask);
        for (int round = 0; round < 40; ++round) {
            CBlock block;
            // 1 to 9 transactions. Odd counts leave one without a partner when ids are hashed two
            // at a time.
            const size_t count = 1 + rng() % 9;
            // The editable forms are kept as the source of the expected ids. These are worked out
            // in the same run, so the random data does not have to match recorded values.
            std::vector<CMutableTransaction> txs;
            for (size_t i = 0; i < count; ++i) {
                CMutableTransaction m;
                m.version = rng();
                m.nLockTime = rng();
                const size_t inputs = 1 + rng() % 2;
                for (size_t k = 0; k < inputs; ++k) {
                    // Script lengths from 0 to 149 bytes make the transactions differ in size, so
                    // neighbours that are hashed together can need different numbers of SHA-256
                    // blocks.
                    m.vin.emplace_back(Txid::FromUint256(uint256{}), rng(), CScript(std::vector<unsigned char>(rng() % 150, static_cast<unsigned char>(rng()))));
                    // About one input in three gets a witness, which mixes transactions of both
                    // kinds within a block. The item may be zero bytes long, but the stack then
                    // still has an entry and counts as witness data.
                    if (rng() % 3 == 0) m.vin.back().scriptWitness.stack.emplace_back(rng() % 90, static_cast<unsigned char>(rng()));
                }
                m.vout.emplace_back(static_cast<CAmount>(rng() % 1000), CScript(std::vector<unsigned char>(rng() % 80, 0x51)));
                // The copy must be made before the next line moves m away.
                txs.push_back(m);
                block.vtx.push_back(MakeTransactionRef(std::move(m)));
            }
            // The same block is written with and without witness data. In the second form no
            // transaction has any when read, so they are all of the kind that is hashed in pairs.
            for (const auto format : {TX_WITH_WITNESS, TX_NO_WITNESS}) {
                DataStream ss;
                ss << format(block);
                // The reader works on a view of these bytes, so the vector has to stay alive and
                // unchanged until the block has been read.
                const std::vector<std::byte> bytes(ss.begin(), ss.end());
                SpanReader reader{std::span<const std::byte>{bytes}};
                CBlock read;
                reader >> format(read);
                EXPECT_TRUE(reader.empty());
                // Fatal, because the loop below indexes read.vtx up to count.
                ASSERT_EQ(read.vtx.size(), count);
                for (size_t i = 0; i < count; ++i) {
                    // A witness is expected back only if the format carries it and the transaction
                    // had one to begin with.
                    const bool witness = format.with_witness && txs[i].HasWitnessData();
                    CMutableTransaction expected = txs[i];
                    if (!witness) {
                        // Removes what the format did not write. The expected witness id is then
                        // that of the stripped transaction, not of the one first created.
                        for (auto& in : expected.vin) in.scriptWitness.stack.clear();
                    }
                    const CTransaction built{expected};
                    EXPECT_EQ(read.vtx[i]->GetHash(), built.GetHash()) << round << " " << i;
                    // The two ids are checked separately: the witness id covers the witness data
                    // and the other one does not, so storing one in place of the other would show
                    // for transactions that have a witness.
                    EXPECT_EQ(read.vtx[i]->GetWitnessTxid(), built.GetWitnessTxid()) << round << " " << i;
                    EXPECT_EQ(read.vtx[i]->HasWitnessData(), witness) << round << " " << i;
                }
            }
        }
    }
    SelectSha256Implementation(0);
}

// Builds a coinbase in the style of a genesis block, with a script of three pushes: two numbers
// and the text. The byte layout decides the transaction id and with it the merkle root, so the
// order and the encoding of the pushes must not change.
CMutableTransaction GenesisCoinbase(std::string_view text, const CScript& output_script)
{
    CMutableTransaction tx;
    tx.version = 1;
    CScript script_sig;
    // 486604799 is 0x1d00ffff, the same number that Testnet4GenesisBlock uses for nBits. As a
    // script number it takes 4 bytes, so this push adds 5 bytes to the script.
    script_sig.PushData(ScriptNumber::ToBytes(486604799));
    script_sig.PushData(ScriptNumber::ToBytes(4));
    // The length comes from the string_view, so no terminating zero byte gets into the script.
    script_sig.PushData(std::span{reinterpret_cast<const unsigned char*>(text.data()), text.size()});
    // A default COutPoint is the null reference that marks the input of a coinbase, which spends
    // no earlier output.
    tx.vin.emplace_back(COutPoint{}, script_sig);
    tx.vout.emplace_back(5'000'000'000, output_script);
    return tx;
}

TEST(BlockTest, Testnet4GenesisBlock)
{
    // The recorded genesis of the fourth test network: a version-1 header over one coinbase.
    CScript out;
    // The output script pushes 33 zero bytes where a compressed public key would stand, followed
    // by the signature check.
    out.PushData(std::vector<unsigned char>(33, 0));
    out << OP_CHECKSIG;
    CBlock genesis;
    // The text is 76 characters long, one more than a single-byte push can hold. PushData has to
    // use the form with a separate length byte, or the merkle root below would not match.
    genesis.vtx.push_back(MakeTransactionRef(
        GenesisCoinbase("03/May/2024 000000000000000000001ebd58c244970b3aa9d783bb001011fbe8ea8e98e00e", out)));
    genesis.nVersion = 1;
    genesis.nTime = 1714777860;
    genesis.nBits = 0x1d00ffff;
    genesis.nNonce = 393743547;
    // Needs the transaction list to be complete, and must run before GetHash because the header
    // hash covers the root. With a single transaction the root is the id of that transaction.
    genesis.hashMerkleRoot = BlockTxMerkleRoot(genesis);
    // Checked ahead of the block hash to separate the causes: a mismatch here lies in the
    // coinbase, while a mismatch only in the next line lies in the header.
    EXPECT_EQ(genesis.hashMerkleRoot.GetHex(), "7aa0a7ae1e223414cb807e40cd57e667b718e42aaf9306db9102fe28912b7b4e");
    EXPECT_EQ(genesis.GetHash().GetHex(), "00000000da84f2bafbbc53dee25a72ae507ff4914b867c565be350b0da8bf043");
}

TEST(BlockTest, DefaultGenesisCoinbaseScript)
{
    const CMutableTransaction tx = GenesisCoinbase("Vessaro Tolvy Zund 16/Sep/2026 A fair BLAKE2b launch for all pools", CScript());
    // The pushes take 5 bytes for the first number, 2 for the second, and 1 + 66 for the text: 5 +
    // 2 + 67 = 74. The text is short enough for a one-byte length.
    EXPECT_EQ(tx.vin[0].scriptSig.size(), 74U);
}

// Makes a two-transaction block for the tests below. The header comes straight from the table, so
// its merkle root and txcount do not describe these transactions; the block serves for
// serialization and printing, not for validation.
CBlock SampleBlock(bool v2)
{
    // Row 4 is a version-2 header with a key, and row 27 is the first version-1 row.
    CBlock block{MakeHeader(CASES[v2 ? 4 : 27])};
    CMutableTransaction coinbase;
    coinbase.vin.emplace_back(COutPoint{}, CScript(std::vector<unsigned char>{0x01, 0x02}));
    coinbase.vout.emplace_back(50 * COIN, CScript(std::vector<unsigned char>{OP_1}));
    block.vtx.push_back(MakeTransactionRef(coinbase));
    CMutableTransaction spend;
    // Refers to the finished coinbase by its id, so changes to the coinbase have to come before
    // this line.
    spend.vin.emplace_back(COutPoint{coinbase.ComputeTxid(), 0}, CScript());
    // Just the second transaction has a witness. The tests look at vtx[1] to see whether a format
    // kept or dropped it.
    spend.vin[0].scriptWitness.stack = {{0xaa, 0xbb}};
    spend.vout.emplace_back(49 * COIN, CScript());
    block.vtx.push_back(MakeTransactionRef(spend));
    return block;
}

// Runs both header versions through both transaction formats, checking the byte count, the
// computed size and the block that is read back.
TEST(BlockTest, SerializationRoundTripAndSize)
{
    for (bool v2 : {false, true}) {
        const CBlock block = SampleBlock(v2);
        const size_t header = v2 ? 164 : 80;
        for (const auto& fmt : {TX_WITH_WITNESS, TX_NO_WITNESS}) {
            DataStream ss;
            ss << fmt(block);
            size_t txs = 0;
            for (const auto& tx : block.vtx) txs += GetSerializeSize(fmt(*tx));
            // The 1 is the transaction count: a compact size below 253 takes one byte, and this
            // block has 2. The transaction sizes are measured with the same format as the block.
            EXPECT_EQ(ss.size(), header + 1 + txs);
            EXPECT_EQ(GetSerializeSize(fmt(block)), header + 1 + txs);

            CBlock back;
            ss >> fmt(back);
            EXPECT_TRUE(ss.empty());
            // The block hash covers the header alone, so the transactions are compared separately
            // below.
            EXPECT_EQ(back.GetHash(), block.GetHash());
            ASSERT_EQ(back.vtx.size(), 2U);
            // The id leaves out witness data and so must match under both formats, even when the
            // witness was dropped.
            EXPECT_EQ(back.vtx[1]->GetHash(), block.vtx[1]->GetHash());
            EXPECT_EQ(back.vtx[1]->HasWitnessData(), fmt.with_witness);
        }
    }
}

// SetNull has to reset the header, the transaction list and the three cached check results. A flag
// left set would let a reused block pass for one that has already been checked.
TEST(BlockTest, SetNullClearsEverything)
{
    CBlock block = SampleBlock(true);
    block.fChecked = block.m_checked_merkle_root = block.m_checked_witness_commitment = true;
    // Taken after the flags are set, so it shows that copying a block carries them along. It also
    // keeps the transactions alive for the last check.
    const CBlock copy = block;
    EXPECT_TRUE(copy.fChecked && copy.m_checked_merkle_root && copy.m_checked_witness_commitment);
    // A weak pointer does not keep the transaction alive by itself. After SetNull the copy is what
    // holds it, which shows that copying a block shares its transactions instead of duplicating
    // them.
    const std::weak_ptr<const CTransaction> held = block.vtx[0];
    block.SetNull();
    EXPECT_TRUE(block.vtx.empty());
    EXPECT_FALSE(block.fChecked || block.m_checked_merkle_root || block.m_checked_witness_commitment);
    // Compares with a default header, so a reset block must equal a newly made one, including
    // is_v2.
    ExpectSameHeader(block, CBlockHeader{}, "null");
    EXPECT_FALSE(held.expired()); // the copy still holds it
}

// Fixes the exact text of ToString. The version is printed as the wire word, so 0x20000000 on a
// version-2 block appears as 0xa0000000. nBits is hex without a prefix, while nTime and nNonce are
// decimal.
TEST(BlockTest, DebugText)
{
    CBlock block = SampleBlock(true);
    block.nVersion = 0x20000000;
    block.nTime = 7;
    block.nBits = 0x1d00ffff;
    block.nNonce = 42;
    // Built after the edits above, because the hash at the start of the text depends on those
    // fields.
    std::string expected = "CBlock(hash=" + block.GetHash().GetHex() + ", ver=0xa0000000, hashPrevBlock=" +
                           block.hashPrevBlock.GetHex() + ", hashMerkleRoot=" + block.hashMerkleRoot.GetHex() +
                           ", nTime=7, nBits=1d00ffff, nNonce=42, vtx=2)\n";
    // Each transaction follows on a line of its own, indented by two spaces, in block order.
    for (const auto& tx : block.vtx) expected += "  " + tx->ToString() + "\n";
    EXPECT_EQ(block.ToString(), expected);
}

} // namespace
