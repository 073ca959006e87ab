// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <rpc/blockchain_snapshot.h>

#include <chain.h>
#include <coins.h>
#include <crypto/hex_base.h>
#include <streams.h>
#include <tinyformat.h>
#include <util/check.h>
#include <test/lib/failed_check.h>
#include <test/lib/files.h>
#include <test/lib/hex.h>
#include <test/lib/index_chain.h>
#include <test/lib/scratch_dir.h>
#include <test/lib/vector_cursor.h>
#include <util/fs.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Writes UTXO snapshots from an in-memory coin list and compares the resulting file, as hex or as
// text, with a hand-built expectation. Write runs WriteUTXOSnapshot against block 3 and reads the
// file back, while Header builds the fixed part at the start of the binary form. The coin count in
// the statistics has to match what the cursor yields, since a mismatch fails an internal check.
const MessageStartBytes REGTEST_MAGIC{0xfa, 0xbf, 0xb5, 0xda};

// Filling all 32 bytes alike makes the id read the same in file order and in its reversed text
// form.
Txid TxidOf(unsigned char byte)
{
    uint256 hash;
    std::fill(hash.begin(), hash.end(), byte);
    return Txid::FromUint256(hash);
}

class SnapshotWriter : public ::testing::Test
{
protected:
    ScratchDir dir;
    // Block 3 gets a count of 4, which comes back as nchaintx.
    test::IndexChain chain{3, [](CBlockIndex& index) { index.m_chain_tx_count = index.nHeight + 1u; }};

    std::string Write(const std::vector<std::pair<COutPoint, Coin>>& coins, const SnapshotWriteOptions& options,
                      UniValue* result = nullptr)
    {
        const fs::path path{dir / "out.dat"};
        test::VectorCursor cursor{coins};
        kernel::CCoinsStats stats;
        // The count is taken from the list itself, as the writer compares it with the number of
        // coins written.
        stats.coins_count = coins.size();
        stats.utxo_set_hash.data()[0] = 0x77;
        AutoFile file{fsbridge::fopen(path, options.text ? "w" : "wb")};
        UniValue written{WriteUTXOSnapshot(REGTEST_MAGIC, cursor, stats, chain.At(3), std::move(file), path, path, [] {},
                                           options)};
        if (result) *result = written;
        // The file object was moved into the writer, which must have flushed it by now for this
        // read to be complete.
        const std::string bytes{ReadTextFile(path)};
        return options.text ? bytes : HexStrOf(std::span{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
    }
    std::string Header(uint64_t count)
    {
        std::string hash;
        // Bytes are taken in storage order, the reverse of what GetHex prints in the text dump.
        for (unsigned char b : chain.At(3).GetBlockHash()) hash += tinyformat::formatString("%02x", b);
        std::string le_count;
        // Lowest byte first: a count of 3 becomes 0300000000000000.
        for (int i = 0; i < 8; ++i) le_count += tinyformat::formatString("%02x", (count >> (8 * i)) & 0xff);
        // The parts take 5 + 2 + 4 + 32 + 8 bytes, which is the 51 that the empty snapshot is
        // measured against.
        return "7574786fff" "0200" "fabfb5da" + hash + le_count;
    }
};

TEST_F(SnapshotWriter, EmptySetIsTheHeaderAlone)
{
    UniValue result;
    const std::string hex{Write({}, {}, &result)};
    EXPECT_EQ(hex, Header(0));
    EXPECT_EQ(hex.size(), 2u * 51);
    EXPECT_EQ(result["coins_written"].write(), "0");
    EXPECT_EQ(result["base_hash"].get_str(), chain.At(3).GetBlockHash().GetHex());
    EXPECT_EQ(result["base_height"].write(), "3");
    EXPECT_EQ(result["nchaintx"].write(), "4");
    EXPECT_EQ(result.getKeys(), (std::vector<std::string>{"coins_written", "base_hash", "base_height", "path",
                                                          "txoutset_hash", "nchaintx"}));
}

TEST_F(SnapshotWriter, CoinsGroupedByTransaction)
{
    const CScript p2pkh{HexAs<CScript>("76a914" + std::string(40, 'a') + "88ac")};
    const std::vector<std::pair<COutPoint, Coin>> coins{
        {COutPoint{TxidOf(0x11), 0}, Coin{CTxOut{100'000'000, p2pkh}, 5, true}},
        {COutPoint{TxidOf(0x11), 300}, Coin{CTxOut{1, HexAs<CScript>("51")}, 7, false}},
        {COutPoint{TxidOf(0x22), 1}, Coin{CTxOut{50, HexAs<CScript>("")}, 128, false}},
    };
    UniValue result;
    const std::string hex{Write(coins, {}, &result)};
    // Amounts are stored without their trailing zeros: 100,000,000 is 1 with eight zeros, giving 1
    // + 10 * (1 - 1) + 8 = 9, and 50 is 5 with one zero, giving 1 + 10 * (5 - 1) + 1 = 42. The
    // output index uses the compact size form, while the height code uses VARINT, so the two
    // encode values above 252 differently.
    const std::string expected{
        Header(3) +
        // txid 11.., two coins: index 0, code 5*2+1 = 0b, amount 1 VSR = 09, pay-to-key-hash as 00 + hash.
        std::string(64, '1') + "02" + "00" + "0b" + "09" + "00" + std::string(40, 'a') +
        // index 300 = fd 2c 01, code 14 = 0e, amount 1 = 01, plain script: length 1 + 6 = 07, then 51.
        "fd2c01" + "0e" + "01" + "07" + "51" +
        // txid 22.., one coin: index 1, code 256 = VARINT 81 00, amount 50 compresses to 42 = 2a, empty script 06.
        std::string(64, '2') + "01" + "01" + "8100" + "2a" + "06"};
    EXPECT_EQ(hex, expected);
    EXPECT_EQ(result["coins_written"].write(), "3");
    EXPECT_EQ(result["path"].get_str(), PathToUtf8String(dir / "out.dat"));
}

TEST_F(SnapshotWriter, TextDumpColumnsAndHeaderLine)
{
    const std::vector<std::pair<COutPoint, Coin>> coins{
        {COutPoint{TxidOf(0x11), 2}, Coin{CTxOut{1234, HexAs<CScript>("51")}, 9, true}},
        {COutPoint{TxidOf(0x22), 0}, Coin{CTxOut{5, HexAs<CScript>("")}, 10, false}},
    };
    const std::string id1{TxidOf(0x11).GetHex()}, id2{TxidOf(0x22).GetHex()};
    const std::string base{chain.At(3).GetBlockHash().GetHex()};

    SnapshotWriteOptions all;
    all.text = true;
    all.columns = SnapshotColumns();
    // The empty script leaves its column blank, so the second row ends in a comma.
    EXPECT_EQ(Write(coins, all), "#(blockhash " + base + " ) txid,vout,value,coinbase,height,scriptPubKey\n" + id1 +
                                     ",2,1234,1,9,51\n" + id2 + ",0,5,0,10,\n");

    SnapshotWriteOptions two;
    two.text = true;
    two.show_header = false;
    two.separator = "::";
    // Columns may be reordered and repeated, so the output index appears on both sides of the id.
    two.columns = {SnapshotColumns()[1], SnapshotColumns()[0], SnapshotColumns()[1]};
    UniValue result;
    EXPECT_EQ(Write(coins, two, &result), "2::" + id1 + "::2\n0::" + id2 + "::0\n");
    EXPECT_EQ(result["coins_written"].write(), "2");
}

TEST_F(SnapshotWriter, CoinCountMustMatchTheStatistics)
{
    const fs::path path{dir / "short.dat"};
    test::VectorCursor cursor{{{COutPoint{TxidOf(0x11), 0}, Coin{CTxOut{1, HexAs<CScript>("51")}, 1, false}}}};
    kernel::CCoinsStats stats;
    // The cursor yields a single coin, one fewer than claimed here.
    stats.coins_count = 2;
    EXPECT_EQ(FailedCheckOf([&] {
                  WriteUTXOSnapshot(REGTEST_MAGIC, cursor, stats, chain.At(3), AutoFile{fsbridge::fopen(path, "wb")}, path,
                                    path, [] {}, {});
              }),
              (FailedCheck{"written_coins_count == maybe_stats->coins_count", "WriteUTXOSnapshot"}));
}

} // namespace
