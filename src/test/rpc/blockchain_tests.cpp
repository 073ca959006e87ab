// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <rpc/blockchain.h>

#include <chain.h>
#include <index/blockfilterindex.h>
#include <interfaces/chain.h>
#include <consensus/merkle.h>
#include <node/blockstorage.h>
#include <node/context.h>
#include <node/warnings.h>
#include <primitives/block.h>
#include <rpc/server.h>
#include <serialize.h>
#include <streams.h>
#include <test/lib/chain_builder.h>
#include <test/lib/hex.h>
#include <test/lib/scoped_data_dir.h>
#include <test/lib/scratch_dir.h>
#include <test/rpc/node_rpc_caller.h>
#include <test/rpc/rpc_test_util.h>
#include <test/util/log_capture.h>
#include <tinyformat.h>
#include <validation.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

using test::ChainBuilder;

namespace {

//! The regression-test genesis block as pinned by the chain parameters.
const std::string REGTEST_GENESIS_HASH{"3143d19c5337f79258f244a469d34d283d917a2451a1b1309208042174b049d5"};
// Written in display order, the reverse of the bytes in a serialised header.
const std::string REGTEST_GENESIS_MERKLE{"97ca25209226e882a8b658d48e6bd42933e11235869468af3d1ff7372617cb3b"};

// Gives the hex of a 32-bit value as it is serialised, lowest byte first: 1 becomes 01000000.
std::string LE32(uint32_t v)
{
    std::string out;
    for (int i = 0; i < 4; ++i) out += tinyformat::formatString("%02x", (v >> (8 * i)) & 0xff);
    return out;
}

// Walks the text from its end in steps of two digits, turning display order into byte order: abcd
// becomes cdab. The length must be even, as a leading single digit would be dropped.
std::string Reversed(const std::string& hash_text)
{
    std::string out;
    for (size_t i = hash_text.size(); i >= 2; i -= 2) out += hash_text.substr(i - 2, 2);
    return out;
}

std::string Hex(const DataStream& ss) { return HexStrOf(std::span<const std::byte>{ss}); }

/** A node context that borrows the builder's chainstate manager for the duration of a test. */
class BlockchainRpc : public ::testing::Test, protected NodeRpcCaller
{
protected:
    explicit BlockchainRpc(const CChainParams::RegTestOptions& options = {}, bool load_genesis = true)
        : chain{options, {}, load_genesis}
    {
        EndRPCWarmup();
        RegisterBlockchainRPCs(table);
        // The pointer still belongs to the builder, so this unique_ptr must give it up again
        // before it is destroyed.
        node.chainman.reset(&chain.Chainman());
        node.warnings = std::make_unique<node::Warnings>();
    }
    // Releasing without deleting avoids a second delete of the manager. The body runs before the
    // member `chain` is destroyed, so the pointer is still valid here.
    ~BlockchainRpc() override { (void)node.chainman.release(); }

    // Holds cs_main for the lookup alone, so callers that go on to change the entry take the lock
    // themselves.
    const CBlockIndex* Lookup(const uint256& hash)
    {
        LOCK(cs_main);
        return chain.Chainman().m_blockman.LookupBlockIndex(hash);
    }
    /** A block on `prev`, stored but not connected. */
    const CBlockIndex* AcceptOnly(const CBlock& block)
    {
        // The state is discarded, so a refusal is visible to the caller only as a null result,
        // which the tests assert on.
        BlockValidationState state;
        return chain.Accept(block, state);
    }
    // Adds a header without its transactions. A refusal is recorded with its reason and leaves the
    // result null, so callers still assert on the pointer.
    const CBlockIndex* HeaderOnly(const CBlockHeader& header)
    {
        BlockValidationState state;
        const CBlockIndex* index{nullptr};
        EXPECT_TRUE(chain.Chainman().ProcessNewBlockHeaders(std::span{&header, 1}, true, state, &index))
            << state.ToString();
        return index;
    }

    // Initialised before the constructor body that lends out its manager, and destroyed after the
    // destructor body that takes it back.
    ChainBuilder chain;
};

// Runs the same fixture with the header fork active from block 1, which leaves genesis in the
// first header version and puts the blocks above it past the fork.
class BlockchainRpcV2 : public BlockchainRpc
{
protected:
    static CChainParams::RegTestOptions Fork()
    {
        CChainParams::RegTestOptions opts;
        opts.activation_heights[Consensus::BURIED_BLAKE2B] = 1;
        return opts;
    }
    BlockchainRpcV2() : BlockchainRpc{Fork()} {}
};

// Starts with an empty index and no tip, the state in which queries must answer or fail in an
// orderly way.
class BlockchainRpcEmpty : public BlockchainRpc
{
protected:
    BlockchainRpcEmpty() : BlockchainRpc{{}, /*load_genesis=*/false} {}
};

} // namespace

TEST_F(BlockchainRpc, GenesisOnlyCountsAndHashes)
{
    EXPECT_EQ(Outcome("getblockcount"), "ok:0");
    EXPECT_EQ(Outcome("getblockhash", "[0]"), "ok:\"" + REGTEST_GENESIS_HASH + "\"");
    EXPECT_EQ(Outcome("getbestblockhash"), "ok:\"" + REGTEST_GENESIS_HASH + "\"");
    // With genesis as the tip the valid range is just 0, so these are its two nearest neighbours
    // outside.
    for (const char* height : {"[-1]", "[1]"}) {
        EXPECT_EQ(Outcome("getblockhash", height), Error(-8, "Block height out of range")) << height;
    }
    // 4294967296 is 2^32 and does not fit the integer type, so the conversion fails with code -1
    // before the range check could answer with -8.
    EXPECT_EQ(Outcome("getblockhash", "[4294967296]"), Error(-1, "JSON integer out of range"));
    // 65535 / 0x7fffff / 256^3, the compact target 0x207fffff.
    const double expected{65535.0 / 8388607.0 / 16777216.0};
    EXPECT_DOUBLE_EQ(Call("getdifficulty").get_real(), expected);
}

TEST_F(BlockchainRpc, DifficultyOfCompactTargets)
{
    // A bare entry outside any chain is enough, because the difficulty depends on the compact
    // target alone.
    CBlockIndex index;
    // The first byte is a size in bytes and the rest a mantissa. Difficulty 1 has size 0x1d and
    // mantissa 65535; size 0x1b is two bytes shorter, hence the factor 256 * 256, and size 0x20 is
    // three bytes longer, hence the division by 256^3.
    const std::vector<std::pair<uint32_t, double>> cases{
        {0x1d00ffff, 1.0},
        {0x207fffff, 65535.0 / 8388607.0 / 16777216.0},
        {0x1b0404cb, 65535.0 / 0x0404cb * 256.0 * 256.0},
        {0x1e0ffff0, 65535.0 / 0x0ffff0 / 256.0},
    };
    for (const auto& [bits, difficulty] : cases) {
        index.nBits = bits;
        EXPECT_DOUBLE_EQ(GetDifficulty(index), difficulty) << std::hex << bits;
    }
}

TEST_F(BlockchainRpc, HashOrHeightLookups)
{
    chain.ExtendBy(3);
    // The tip's parent gets a second child; the explicit time sets it apart from the tip, which is
    // built on the same block.
    const CBlock stale{chain.MakeBlock(*chain.Tip()->pprev, {}, test::BlockOptions{.time = 1758011000})};
    const CBlockIndex* stale_index{AcceptOnly(stale)};
    ASSERT_NE(stale_index, nullptr);

    ChainstateManager& chainman{chain.Chainman()};
    EXPECT_EQ(ParseHashOrHeight(UniValue{0}, chainman)->GetBlockHash().GetHex(), REGTEST_GENESIS_HASH);
    // A height resolves within the active chain, while a hash, as below, also finds blocks on a
    // stale branch.
    EXPECT_EQ(ParseHashOrHeight(UniValue{3}, chainman), chain.Tip());
    EXPECT_EQ(ParseHashOrHeight(UniValue{stale.GetHash().GetHex()}, chainman), stale_index);
    // The string 100 is read as a malformed hash, not as a height: the JSON type decides. Height 4
    // is the first above the tip, and the last entry is well formed but unknown.
    const std::vector<std::pair<UniValue, std::string>> failures{
        {UniValue{4}, Error(-8, "Target block height 4 after current tip 3")},
        {UniValue{-1}, Error(-8, "Target block height -1 is negative")},
        {UniValue{"100"}, Error(-8, "hash_or_height must be of length 64 (not 3, for '100')")},
        {UniValue{std::string(64, 'z')}, Error(-8, "hash_or_height must be hexadecimal string (not '" + std::string(64, 'z') + "')")},
        {UniValue{std::string(64, 'a')}, Error(-5, "Block not found")},
    };
    for (const auto& [param, error] : failures) {
        // The height is returned just to have a JSON value; for these parameters the lookup throws
        // before it is read.
        EXPECT_EQ(JsonOutcome([&] { return UniValue{ParseHashOrHeight(param, chainman)->nHeight}; }), error)
            << param.write();
    }
}

TEST_F(BlockchainRpc, HeaderOfGenesisInBothForms)
{
    // Two blocks on top of genesis make its confirmations 3, since a block counts itself.
    chain.ExtendBy(2);
    // The 80 bytes in order: version, a previous hash of 32 zero bytes, the merkle root, time,
    // compact target and nonce.
    const std::string expected_hex{LE32(1) + std::string(64, '0') + Reversed(REGTEST_GENESIS_MERKLE) + LE32(1758009600) +
                                   LE32(0x207fffff) + LE32(2)};
    EXPECT_EQ(Outcome("getblockheader", "[\"" + REGTEST_GENESIS_HASH + "\", false]"), "ok:\"" + expected_hex + "\"");

    const UniValue header{Call("getblockheader", "[\"" + REGTEST_GENESIS_HASH + "\"]")};
    EXPECT_EQ(header["hash"].get_str(), REGTEST_GENESIS_HASH);
    EXPECT_EQ(header["confirmations"].getValStr(), "3");
    EXPECT_EQ(header["height"].getValStr(), "0");
    EXPECT_EQ(header["version"].getValStr(), "1");
    EXPECT_EQ(header["versionHex"].get_str(), "00000001");
    EXPECT_EQ(header["merkleroot"].get_str(), REGTEST_GENESIS_MERKLE);
    EXPECT_EQ(header["time"].getValStr(), "1758009600");
    // With a single block to look back on, the median time is the block's own time.
    EXPECT_EQ(header["mediantime"].getValStr(), "1758009600");
    EXPECT_EQ(header["nonce"].getValStr(), "2");
    EXPECT_EQ(header["bits"].get_str(), "207fffff");
    // The compact form 207fffff expands to 32 bytes that begin with 7fffff, the rest being zero.
    EXPECT_EQ(header["target"].get_str(), "7fffff0000000000000000000000000000000000000000000000000000000000");
    // One block at the easiest target is worth two hashes.
    EXPECT_EQ(header["chainwork"].get_str(), std::string(63, '0') + "2");
    EXPECT_EQ(header["nTx"].getValStr(), "1");
    EXPECT_EQ(header["txcount"].getValStr(), "1");
    EXPECT_EQ(header["header_version"].getValStr(), "0");
    // The first-version header has none of the fork's fields, and genesis has no predecessor to
    // name.
    for (const char* key : {"nonce2", "nonce3", "extranonce", "time_offset", "header_flags", "xor_key_mask_clear_bits",
                            "xor_key", "mm_rhs", "previousblockhash"}) {
        EXPECT_FALSE(header.exists(key)) << key;
    }
    // The next block is at height 1, which is the parent of the tip at height 2.
    EXPECT_EQ(header["nextblockhash"].get_str(), chain.Tip()->pprev->GetBlockHash().GetHex());
    const std::vector<std::string> keys{header.getKeys()};
    // The link to the next block is optional and comes last, so it can be missing without moving
    // the other keys.
    EXPECT_EQ(keys.front(), "hash");
    EXPECT_EQ(keys.back(), "nextblockhash");

    EXPECT_EQ(Outcome("getblockheader", "[\"" + std::string(64, 'a') + "\", false]"), Error(-5, "Block not found"));
    EXPECT_EQ(Outcome("getblockheader", "[\"abc\"]"), Error(-8, "hash must be of length 64 (not 3, for 'abc')"));
}

TEST_F(BlockchainRpc, ConfirmationsOnTipAndStaleBranch)
{
    chain.ExtendBy(2);
    // This block shares its parent and height with the tip but loses to it, as it is stored and
    // not connected.
    const CBlock stale{chain.MakeBlock(*chain.Tip()->pprev, {}, test::BlockOptions{.time = 1758011000})};
    ASSERT_NE(AcceptOnly(stale), nullptr);

    const UniValue tip{Call("getblockheader", "[\"" + chain.Tip()->GetBlockHash().GetHex() + "\"]")};
    EXPECT_EQ(tip["confirmations"].getValStr(), "1");
    EXPECT_FALSE(tip.exists("nextblockhash"));
    EXPECT_EQ(tip["previousblockhash"].get_str(), chain.Tip()->pprev->GetBlockHash().GetHex());

    const UniValue side{Call("getblockheader", "[\"" + stale.GetHash().GetHex() + "\"]")};
    // Blocks off the active chain report -1, and no next block is named even where one exists at
    // that height plus one.
    EXPECT_EQ(side["confirmations"].getValStr(), "-1");
    EXPECT_FALSE(side.exists("nextblockhash"));
    EXPECT_EQ(side["previousblockhash"].get_str(), chain.Tip()->pprev->GetBlockHash().GetHex());
}

TEST_F(BlockchainRpcV2, SecondVersionHeaderFields)
{
    CBlock block{chain.MakeBlock(*chain.Tip(), {}, test::BlockOptions{.v2 = true})};
    // The values differ from field to field and within the byte arrays, so a wrong offset or a
    // swapped byte order shows in the hex.
    block.nonce2 = 1;
    block.nonce3 = 0x01020304;
    for (size_t i = 0; i < block.extranonce.size(); ++i) block.extranonce[i] = static_cast<unsigned char>(0xa0 + i);
    block.mm_rhs[0] = 0x11;
    block.mm_rhs[31] = 0xee;
    // The flag and the offset go together: with it set, the serialised time is the real time minus
    // the offset.
    block.header_flags = CBlockHeader::FLAG_TIME_OFFSET;
    block.time_offset = 1000;
    // The header fields have to be set before this call, and the hash is read after it, because
    // the hash covers them.
    chain.Finish(block);
    const CBlockIndex* index{HeaderOnly(block)};
    ASSERT_NE(index, nullptr);

    const std::string hash{block.GetHash().GetHex()};
    const std::string hex{Call("getblockheader", "[\"" + hash + "\", false]").get_str()};
    // 328 hex digits are 164 bytes, which is why the positions below are byte offsets times two.
    ASSERT_EQ(hex.size(), 328u);
    // The top bit of the version word tells a reader that the longer header follows.
    const uint32_t version_word{static_cast<uint32_t>(block.nVersion) | 0x80000000U};
    EXPECT_EQ(hex.substr(0, 8), LE32(version_word));
    EXPECT_EQ(hex.substr(8, 64), Reversed(REGTEST_GENESIS_HASH));
    // Time follows the version and two hashes, at 4 + 32 + 32 = 68, and is stored 1000 lower than
    // the block's time.
    EXPECT_EQ(hex.substr(68 * 2, 8), LE32(block.nTime - 1000));
    EXPECT_EQ(hex.substr(80 * 2, 8), "01000000");
    EXPECT_EQ(hex.substr(84 * 2, 8), "04030201");
    EXPECT_EQ(hex.substr(88 * 2, 32), "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
    EXPECT_EQ(hex.substr(104 * 2, 8), LE32(1000));
    EXPECT_EQ(hex.substr(108 * 2, 4), "0100"); // one committed transaction
    EXPECT_EQ(hex.substr(110 * 2, 2), "04");
    EXPECT_EQ(hex.substr(128 * 2, 8), LE32(1)); // height
    // The 32 bytes run from offset 132 to 163, the end of the header, in storage order.
    EXPECT_EQ(hex.substr(132 * 2, 2), "11");
    EXPECT_EQ(hex.substr(163 * 2, 2), "ee");

    const UniValue header{Call("getblockheader", "[\"" + hash + "\"]")};
    // The JSON form shows the full time again, with the offset added back.
    EXPECT_EQ(header["time"].getValStr(), std::to_string(block.nTime));
    EXPECT_EQ(header["header_version"].getValStr(), "2");
    // No transactions have arrived, so nTx is 0, while txcount comes from the number committed to
    // in the header.
    EXPECT_EQ(header["nTx"].getValStr(), "0");
    EXPECT_EQ(header["txcount"].getValStr(), "1");
    // The extra nonces are shown as hex in wire order, not as numbers, so 1 reads 01000000.
    EXPECT_EQ(header["nonce2"].get_str(), "01000000");
    EXPECT_EQ(header["nonce3"].get_str(), "04030201");
    EXPECT_EQ(header["extranonce"].get_str(), "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
    EXPECT_EQ(header["time_offset"].getValStr(), "1000");
    EXPECT_EQ(header["header_flags"].getValStr(), "4");
    EXPECT_EQ(header["mm_rhs"].get_str(), "11" + std::string(60, '0') + "ee");
    EXPECT_EQ(header["confirmations"].getValStr(), "-1");

    // Headers only: no block to read.
    EXPECT_EQ(Outcome("getblock", "[\"" + hash + "\"]"), Error(-1, "Block not available (not fully downloaded)"));
}

TEST_F(BlockchainRpc, VersionOneHeaderOnlyHasNoTransactionCount)
{
    // The block is complete, but only its header is handed over, so a first-version header leaves
    // the count unknown and txcount is dropped.
    const CBlock block{chain.MakeBlock(*chain.Tip())};
    ASSERT_NE(HeaderOnly(block), nullptr);
    const UniValue header{Call("getblockheader", "[\"" + block.GetHash().GetHex() + "\"]")};
    EXPECT_EQ(header["nTx"].getValStr(), "0");
    EXPECT_FALSE(header.exists("txcount"));
}

TEST_F(BlockchainRpcV2, BlockSizesCountTheSecondVersionHeader)
{
    chain.ExtendBy(1, test::BlockOptions{.v2 = true});
    const uint256 hash{chain.Tip()->GetBlockHash()};
    // Reading the block back from storage means the sizes are compared with what the node holds,
    // not with what was built.
    CBlock block;
    ASSERT_TRUE(chain.Chainman().m_blockman.ReadBlockForIndex(block, *chain.Tip()));
    DataStream ss;
    ss << TX_WITH_WITNESS(block);
    EXPECT_EQ(Outcome("getblock", "[\"" + hash.GetHex() + "\", 0]"), "ok:\"" + Hex(ss) + "\"");
    const UniValue obj{Call("getblock", "[\"" + hash.GetHex() + "\"]")};
    // 164 header bytes, one count byte, then the coinbase (no witness data here).
    EXPECT_EQ(obj["size"].get_int64(), static_cast<int64_t>(ss.size()));
    // Without witness data both sizes agree, so the weight is exactly four times the size.
    EXPECT_EQ(obj["strippedsize"].get_int64(), static_cast<int64_t>(ss.size()));
    EXPECT_EQ(obj["weight"].get_int64(), 4 * static_cast<int64_t>(ss.size()));
    EXPECT_EQ(ss.size(), 164 + 1 + GetSerializeSize(TX_WITH_WITNESS(*block.vtx[0])));
}

TEST_F(BlockchainRpc, GetblockVerbosities)
{
    // This puts the tip at height 1, which later appears as the height of the spent coin.
    chain.ExtendBy(1);
    const COutPoint coin{chain.AddCoin(5 * COIN, test::TrueScript())};
    const CTransactionRef spend{test::Spend({coin}, {4 * COIN})};
    // The spend turns 5 coins into 4, and the option passes the difference of 1 coin to the block
    // builder as its fees.
    const CBlock block{chain.MakeBlock(*chain.Tip(), {spend}, test::BlockOptions{.fees = COIN})};
    BlockValidationState state;
    // The block has to be connected, not just stored, because fees and previous outputs are read
    // from undo data.
    ASSERT_NE(chain.Extend(block, state), nullptr) << state.ToString();
    const std::string hash{block.GetHash().GetHex()};

    // Keeping both forms lets the sizes and the weight be derived independently of the answer.
    DataStream with, without;
    with << TX_WITH_WITNESS(block);
    without << TX_NO_WITNESS(block);
    const std::string raw{Hex(with)};
    // Zero, false and a negative level all select the raw form.
    for (const char* level : {"0", "false", "-1"}) {
        EXPECT_EQ(Outcome("getblock", "[\"" + hash + "\", " + level + "]"), "ok:\"" + raw + "\"") << level;
    }
    EXPECT_EQ(Outcome("getblock", "{\"blockhash\": \"" + hash + "\", \"verbose\": 0}"), "ok:\"" + raw + "\"");

    // An omitted level, given as null, means the same as 1 and true.
    for (const char* level : {"1", "true", "null"}) {
        const UniValue obj{Call("getblock", "[\"" + hash + "\", " + level + "]")};
        ASSERT_TRUE(obj.isObject()) << level;
        EXPECT_EQ(obj["tx"].size(), 2u);
        EXPECT_EQ(obj["tx"][0].get_str(), block.vtx[0]->GetHash().GetHex());
        EXPECT_EQ(obj["tx"][1].get_str(), spend->GetHash().GetHex());
        EXPECT_EQ(obj["size"].get_int64(), static_cast<int64_t>(with.size()));
        EXPECT_EQ(obj["strippedsize"].get_int64(), static_cast<int64_t>(without.size()));
        // Weight is three times the stripped size plus the full size, so witness bytes count once
        // and others four times.
        EXPECT_EQ(obj["weight"].get_int64(), 3 * static_cast<int64_t>(without.size()) + static_cast<int64_t>(with.size()));
        const std::vector<std::string> keys{obj.getKeys()};
        ASSERT_GE(keys.size(), 4u);
        // These keys follow the header fields, so the last four are compared instead of the entire
        // list.
        EXPECT_EQ(std::vector<std::string>(keys.end() - 4, keys.end()),
                  (std::vector<std::string>{"strippedsize", "size", "weight", "tx"}));
    }

    const UniValue details{Call("getblock", "[\"" + hash + "\", 2]")};
    // A coinbase spends no coin, so it has no fee to report.
    EXPECT_FALSE(details["tx"][0].exists("fee"));
    EXPECT_EQ(details["tx"][1]["fee"].getValStr(), "1.00000000");
    EXPECT_TRUE(details["tx"][1].exists("hex"));
    // Inside a block answer the transactions do not repeat the block's hash.
    EXPECT_FALSE(details["tx"][1].exists("blockhash"));
    // Level 2 stops at the fee; the spent outputs appear from level 3 on.
    EXPECT_FALSE(details["tx"][1]["vin"][0].exists("prevout"));

    // Levels above 3 behave like 3 and are not refused.
    for (const char* level : {"3", "4", "100"}) {
        const UniValue prevouts{Call("getblock", "[\"" + hash + "\", " + level + "]")};
        EXPECT_FALSE(prevouts["tx"][0]["vin"][0].exists("prevout")) << level;
        const UniValue& prevout{prevouts["tx"][1]["vin"][0]["prevout"]};
        EXPECT_EQ(prevout["value"].getValStr(), "5.00000000") << level;
        EXPECT_EQ(prevout["height"].getValStr(), "1");
        EXPECT_FALSE(prevout["generated"].get_bool());
        EXPECT_EQ(prevout["scriptPubKey"]["hex"].get_str(), "51");
    }

    // A string in place of the level is a type error; only the code is matched, so the message may
    // vary.
    EXPECT_NE(Outcome("getblock", "[\"" + hash + "\", \"x\"]").find("\"code\":-3"), std::string::npos);
    EXPECT_EQ(Outcome("getblock", "[\"" + std::string(64, '0') + "\"]"), Error(-5, "Block not found"));
    EXPECT_EQ(Outcome("getblock", "[\"zz\"]"), Error(-8, "blockhash must be of length 64 (not 2, for 'zz')"));
}

TEST_F(BlockchainRpc, StoredButUnconnectedBlockHasNoUndo)
{
    const COutPoint coin{chain.AddCoin(5 * COIN, test::TrueScript())};
    const CBlock block{chain.MakeBlock(*chain.Tip(), {test::Spend({coin}, {4 * COIN})}, test::BlockOptions{.fees = COIN})};
    // Storing without connecting leaves the block data on disk but no undo data, which is written
    // on connection.
    const CBlockIndex* index{AcceptOnly(block)};
    ASSERT_NE(index, nullptr);
    const UniValue obj{Call("getblock", "[\"" + block.GetHash().GetHex() + "\", 3]")};
    // The call still succeeds at level 3 and drops the fields that would need undo data, whereas
    // the helper below throws.
    EXPECT_FALSE(obj["tx"][1].exists("fee"));
    EXPECT_FALSE(obj["tx"][1]["vin"][0].exists("prevout"));
    EXPECT_EQ(JsonOutcome([&] {
                  (void)ReadBlockUndoOrThrow(chain.Chainman().m_blockman, *index);
                  return UniValue{};
              }),
              Error(-1, "Undo data not available"));
    EXPECT_EQ(ReadBlockOrThrow(chain.Chainman().m_blockman, *index).GetHash(), block.GetHash());
}

TEST_F(BlockchainRpc, AvailabilityChecksNameTheMissingData)
{
    const CBlock block{chain.MakeBlock(*chain.Tip())};
    const CBlockIndex* header_only{HeaderOnly(block)};
    ASSERT_NE(header_only, nullptr);
    // The explicit time gives a second, different block on genesis, so one has just a header and
    // the other its data.
    const CBlock stored{chain.MakeBlock(*chain.Tip(), {}, test::BlockOptions{.time = 1758011000})};
    const CBlockIndex* with_data{AcceptOnly(stored)};
    ASSERT_NE(with_data, nullptr);
    node::BlockManager& blockman{chain.Chainman().m_blockman};
    // Takes the lock for one check at a time and turns a normal return into the word available, so
    // success and error are compared in the same way.
    const auto check = [&](const CBlockIndex& index, bool undo) {
        return JsonOutcome([&] {
            LOCK(cs_main);
            CheckBlockDataAvailable(blockman, index, undo);
            return UniValue{"available"};
        });
    };
    EXPECT_EQ(check(*header_only, false), Error(-1, "Block not available (not fully downloaded)"));
    EXPECT_EQ(check(*with_data, false), "ok:\"available\"");
    EXPECT_EQ(check(*with_data, true), Error(-1, "Undo data not available"));

    // After a prune, an entry whose transactions are known but whose data is gone reads as pruned.
    CBlockIndex pruned;
    // A transaction count without the data flag is how the index remembers a block that was once
    // stored.
    pruned.nTx = 1;
    // The same missing data is reported as pruned instead of never downloaded once this flag is
    // set, so it is cleared again below.
    blockman.m_have_pruned = true;
    EXPECT_EQ(check(pruned, false), Error(-1, "Block not available (pruned data)"));
    EXPECT_EQ(check(pruned, true), Error(-1, "Undo data not available (pruned data)"));
    blockman.m_have_pruned = false;

    // The genesis block never has undo data to read.
    EXPECT_TRUE(ReadBlockUndoOrThrow(blockman, *chain.Tip()).vtxundo.empty());
}

TEST_F(BlockchainRpc, PruneHeightOfTheActiveChain)
{
    node::BlockManager& blockman{chain.Chainman().m_blockman};
    // Locks for itself, unlike the direct calls further down, which run under the lock held by the
    // test.
    const auto prune_height = [&] {
        LOCK(cs_main);
        return GetPruneHeight(blockman, chain.Chainman().ActiveChain());
    };
    // Genesis has no undo data by nature, and this must not be taken for a pruned block.
    EXPECT_EQ(prune_height(), std::nullopt);
    chain.ExtendBy(4);
    EXPECT_EQ(prune_height(), std::nullopt);

    LOCK(cs_main);
    IndexedChain& active{chain.Chainman().ActiveChain()};
    // Missing undo data alone is enough to count a block as pruned.
    active.At(1)->nStatus &= ~BLOCK_HAVE_UNDO;
    EXPECT_EQ(GetPruneHeight(blockman, active), 1);
    // The highest incomplete block decides: with gaps at 1 and 2 the answer is 2, and once the tip
    // at 4 loses its data it is 4.
    active.At(2)->nStatus &= ~BLOCK_HAVE_DATA;
    EXPECT_EQ(GetPruneHeight(blockman, active), 2);
    active.Tip()->nStatus &= ~BLOCK_HAVE_DATA;
    EXPECT_EQ(GetPruneHeight(blockman, active), 4);
    // The flags are put back in full, so the chain is consistent again when the fixture is torn
    // down.
    active.Tip()->nStatus |= BLOCK_HAVE_DATA;
    active.At(2)->nStatus |= BLOCK_HAVE_DATA;
    active.At(1)->nStatus |= BLOCK_HAVE_UNDO;
}

/** Overwrites bytes of a file of the blocks directory. */
void Scribble(const std::filesystem::path& file, uint32_t offset, size_t count)
{
    // Opening for both reading and writing keeps the rest of the file; writing alone would
    // truncate it.
    std::fstream stream{file, std::ios::in | std::ios::out | std::ios::binary};
    // A fatal assertion in a helper returns from the helper only, so the test goes on and fails at
    // its own expectations.
    ASSERT_TRUE(stream.is_open()) << file;
    stream.seekp(offset);
    const std::string garbage(count, '\xff');
    stream.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    ASSERT_TRUE(stream.good()) << file;
}

TEST_F(BlockchainRpc, VerifychainAnswersFalseWhenVerificationFails)
{
    chain.ExtendBy(4);
    Chainstate& active{chain.Active()};
    const CBlockIndex* tip{chain.Tip()};
    // The positions are copied out under the lock, so the cases can damage the files later without
    // holding it.
    const auto [file, data_pos, undo_pos] = WITH_LOCK(cs_main, return std::make_tuple(tip->nFile, tip->nDataPos, tip->nUndoPos));
    const std::filesystem::path blocks{chain.m_dir / "blocks"};
    // File numbers are padded to five digits in the names: 0 becomes 00000, as in blk00000.dat.
    const std::string number{tinyformat::formatString("%05u", file)};
    // Saved so that the case which sets the budget to 0 can restore it.
    const size_t budget{active.m_coinstip_cache_size_bytes};
    // A baseline: the untouched chain passes the deepest level used here, so a later false stems
    // from the damage done.
    ASSERT_EQ(Outcome("verifychain", "[4, 0]"), "ok:true");

    // Each case fails the call it makes and, once undone, leaves a chain that passes the level it names.
    const struct {
        std::string what;
        // The level comes first, then the number of blocks to check; 0 blocks stands for the whole
        // chain.
        std::string params;
        std::function<void()> make;
        std::function<void()> undo;
        // The log line tells the causes apart, since the call answers a bare false to each of
        // them.
        std::string logged;
        // Parameters that must succeed after the undo step; empty when the damage leaves nothing
        // to pass.
        std::string passing;
    } cases[]{
        {"shutdown requested", "[0, 2]", [&] { ASSERT_TRUE(chain.Interrupt().Trigger()); },
         [&] { ASSERT_TRUE(chain.Interrupt().Reset()); }, "Verifying last 2 blocks at level 0", "[0, 2]"},
        {"coins cache over its budget", "[3, 2]", [&] { active.m_coinstip_cache_size_bytes = 0; },
         [&] { active.m_coinstip_cache_size_bytes = budget; },
         "Skipped verification of level >=3 (insufficient database cache size). Consider increasing -dbcache.", "[4, 2]"},
        {"undo data of the tip unreadable", "[2, 1]", [&] { Scribble(blocks / ("rev" + number + ".dat"), undo_pos, 8); }, [] {},
         "Verification error: found bad undo data at 4", "[1, 0]"},
        {"tip block unreadable", "[0, 1]", [&] { Scribble(blocks / ("blk" + number + ".dat"), data_pos, 80); }, [] {},
         "Verification error: ReadBlock failed at 4", ""},
    };
    // The order matters because the last two cases damage files for good. After the undo data is
    // broken, level 1 still passes as it does not read it; once the tip block is unreadable, even
    // level 0 fails.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        {
            // The capture spans a single call, so a line logged by an earlier case cannot satisfy
            // the check.
            LogCapture log;
            EXPECT_EQ(Outcome("verifychain", c.params), "ok:false");
            EXPECT_TRUE(log.Contains(c.logged));
        }
        // The undo step has to come before the passing call, which relies on the restored state.
        c.undo();
        if (!c.passing.empty()) {
            EXPECT_EQ(Outcome("verifychain", c.passing), "ok:true");
        }
    }
}

TEST_F(BlockchainRpc, ChainTipsWithSideBranches)
{
    chain.ExtendBy(3);
    const CBlockIndex* tip{chain.Tip()};
    // A stored block off height 1 (never connected) and two headers off height 2, one on top of the other.
    const CBlock stored{chain.MakeBlock(*tip->pprev->pprev, {}, test::BlockOptions{.time = 1758011000})};
    ASSERT_NE(AcceptOnly(stored), nullptr);
    // Block a competes with the tip at height 3, and b is built on it at height 4.
    const CBlock a{chain.MakeBlock(*tip->pprev, {}, test::BlockOptions{.time = 1758012000})};
    ASSERT_NE(HeaderOnly(a), nullptr);
    CBlock b;
    {
        const CBlockIndex* a_index{Lookup(a.GetHash())};
        b = chain.MakeBlock(*a_index);
    }
    ASSERT_NE(HeaderOnly(b), nullptr);
    const CBlock c{chain.MakeBlock(*tip->pprev, {}, test::BlockOptions{.time = 1758013000})};
    const CBlockIndex* c_index{HeaderOnly(c)};
    ASSERT_NE(c_index, nullptr);
    {
        LOCK(cs_main);
        // The flag is set on the entry directly, which marks the branch invalid without running
        // any validation.
        const_cast<CBlockIndex*>(c_index)->nStatus |= BLOCK_FAILED_VALID;
    }

    const UniValue tips{Call("getchaintips")};
    // Four and not five, because b builds on a and a branch is listed by its last block alone.
    ASSERT_EQ(tips.size(), 4u);
    // Greatest height first: the header b (4), the tip (3), then c (3), then the stored block (2).
    EXPECT_EQ(tips[0]["hash"].get_str(), b.GetHash().GetHex());
    EXPECT_EQ(tips[0]["height"].getValStr(), "4");
    // Block b at height 4 leaves the active chain at height 2, so its branch is 2 long.
    EXPECT_EQ(tips[0]["branchlen"].getValStr(), "2");
    EXPECT_EQ(tips[0]["status"].get_str(), "headers-only");
    // The tip and c are both at height 3, so their statuses are looked up by hash and no order
    // between them is assumed.
    std::map<std::string, std::string> status_by_hash;
    for (size_t i = 0; i < tips.size(); ++i) status_by_hash[tips[i]["hash"].get_str()] = tips[i]["status"].get_str();
    EXPECT_EQ(status_by_hash[tip->GetBlockHash().GetHex()], "active");
    EXPECT_EQ(status_by_hash[c.GetHash().GetHex()], "invalid");
    // The data is present but was never connected, which sets this status apart from headers-only.
    EXPECT_EQ(status_by_hash[stored.GetHash().GetHex()], "valid-headers");
    // Using count avoids the entry that operator[] would insert.
    EXPECT_EQ(status_by_hash.count(a.GetHash().GetHex()), 0u);
    EXPECT_EQ(tips[3]["hash"].get_str(), stored.GetHash().GetHex());
    EXPECT_EQ(tips[3]["branchlen"].getValStr(), "1");
    {
        LOCK(cs_main);
        // Clears the mark again before the fixture is torn down.
        const_cast<CBlockIndex*>(c_index)->nStatus &= ~BLOCK_FAILED_VALID;
    }
}

TEST_F(BlockchainRpc, SummariesOfAGenesisOnlyNode)
{
    const UniValue tips{Call("getchaintips")};
    // The active tip is listed like the others, with a branch length of 0.
    EXPECT_EQ(tips.write(), "[{\"height\":0,\"hash\":\"" + REGTEST_GENESIS_HASH +
                                "\",\"branchlen\":0,\"status\":\"active\"}]");

    const UniValue info{Call("getblockchaininfo")};
    EXPECT_EQ(info["chain"].get_str(), "regtest");
    EXPECT_EQ(info["blocks"].getValStr(), "0");
    EXPECT_EQ(info["bestblockhash"].get_str(), REGTEST_GENESIS_HASH);
    EXPECT_EQ(info["bits"].get_str(), "207fffff");
    EXPECT_EQ(info["time"].getValStr(), "1758009600");
    EXPECT_FALSE(info["pruned"].get_bool());
    // These keys belong to pruned nodes or to signet, and are left out instead of being shown
    // empty.
    for (const char* key : {"pruneheight", "automatic_pruning", "prune_target_size", "signet_challenge"}) {
        EXPECT_FALSE(info.exists(key)) << key;
    }
    EXPECT_TRUE(info["warnings"].isArray());

    const UniValue states{Call("getchainstates")};
    ASSERT_EQ(states["chainstates"].size(), 1u);
    const UniValue& only{states["chainstates"][0]};
    EXPECT_EQ(only["blocks"].getValStr(), "0");
    EXPECT_EQ(only["bestblockhash"].get_str(), REGTEST_GENESIS_HASH);
    // The key marks a chainstate built from a snapshot; this one grew from genesis and counts as
    // validated.
    EXPECT_FALSE(only.exists("snapshot_blockhash"));
    EXPECT_TRUE(only["validated"].get_bool());

    // Without this component the call must fail with an error that names it.
    node.warnings.reset();
    EXPECT_NE(Outcome("getblockchaininfo").find("node.warnings"), std::string::npos);
}

TEST_F(BlockchainRpcEmpty, QueriesWithoutATipAnswerInOrder)
{
    // Height is the number of blocks minus one, so an empty chain gives -1.
    EXPECT_EQ(Outcome("getblockcount"), "ok:-1");
    EXPECT_EQ(Outcome("getbestblockhash"), Error(-1, "The active chain has no tip yet"));
    EXPECT_EQ(Outcome("getchaintips"), "ok:[]");
    // With no blocks even height 0 is out of range.
    EXPECT_EQ(Outcome("getblockhash", "[0]"), Error(-8, "Block height out of range"));
    // This answer is a failed internal check, recognised by the expression it quotes.
    EXPECT_NE(Outcome("getdifficulty").find("chainman.ActiveChain().Tip()"), std::string::npos);
    const UniValue states{Call("getchainstates")};
    // The chainstate itself exists and is listed, but without a tip it has nothing to say.
    EXPECT_EQ(states["chainstates"].write(), "[{}]");
}

TEST_F(BlockchainRpcEmpty, VerboseHeaderWithoutATipIsAnOrderlyError)
{
    // The genesis header is known, but nothing is connected.
    const CBlockHeader genesis{chain.Params().GenesisBlock()};
    {
        LOCK(cs_main);
        // AddHeaderToIndex updates this through a reference; the value is not used afterwards.
        CBlockIndex* best_header{nullptr};
        ASSERT_NE(chain.Chainman().m_blockman.AddHeaderToIndex(genesis, best_header), nullptr);
    }
    // Ends before the closing quote, so the calls below can finish it with or without a second
    // parameter.
    const std::string quoted{"[\"" + genesis.GetHash().GetHex()};
    // The hash is found, so the error comes from the verbose form, which needs a tip to work out
    // confirmations.
    EXPECT_EQ(Outcome("getblockheader", quoted + "\"]"), Error(-1, "The active chain has no tip yet"));
    EXPECT_EQ(Outcome("getblockheader", quoted + "\", true]"), Error(-1, "The active chain has no tip yet"));
    // The raw header needs no tip.
    DataStream ss;
    ss << genesis;
    EXPECT_EQ(Outcome("getblockheader", quoted + "\", false]"), "ok:\"" + Hex(ss) + "\"");
}

/** The basic filter index over the builder's chain, registered as the running index of its type. */
class BlockFilterRpc : public BlockchainRpc
{
protected:
    BlockFilterRpc()
    {
        // In force during the constructor alone, so the index has to be created and initialised
        // before it goes out of scope.
        const ScopedDataDir data_dir{m_dir.path()};
        // The factory captures the fixture and uses its node, so the index must be gone before the
        // fixture is. Assert is used since gtest's fatal assertions cannot be used in a
        // constructor.
        Assert(CreateBlockFilterIndex([this] { return interfaces::MakeChain(node); }, BlockFilterType::BASIC, 1 << 20,
                                      true));
        // The index is initialised but not synced; the tests choose when that happens.
        Assert(Index().Initialize());
    }
    ~BlockFilterRpc() override
    {
        // Syncing is stopped before the index is deleted, so nothing is still using it.
        Index().StopSync();
        // The registry is global, so the entry must go for the next test to create the same type
        // anew.
        DeleteAllBlockFilterIndexes();
    }
    // Valid only between the constructor's creation and the destructor's deletion, as the lookup
    // result is dereferenced unchecked.
    static BlockFilterIndex& Index() { return *FindBlockFilterIndex(BlockFilterType::BASIC); }
    std::string FilterOf(const uint256& hash) { return Outcome("getblockfilter", "[\"" + hash.GetHex() + "\"]"); }
    // Takes the full path, which stores the block and may connect or reorganise, unlike
    // AcceptOnly.
    bool ProcessBlock(const CBlock& block)
    {
        return chain.Chainman().ProcessNewBlock(std::make_shared<const CBlock>(block), true, true, nullptr);
    }

    // Members are destroyed after the destructor body, so the directory outlives the index that
    // writes into it.
    ScratchDir m_dir;
};

TEST_F(BlockFilterRpc, FilterNotFoundNamesWhyInOrder)
{
    chain.ExtendBy(3);
    // Connected, then reorganised away before the index first ran: connected, yet never indexed.
    const CBlockIndex* fork_point{chain.Tip()};
    const CBlock stale{chain.MakeBlock(*fork_point)};
    ASSERT_TRUE(ProcessBlock(stale));
    ASSERT_EQ(chain.Tip()->GetBlockHash(), stale.GetHash());
    test::BlockOptions other;
    // Extra coinbase bytes give this block another hash than the stale one, which has the same
    // parent and height.
    other.coinbase_extra = {0x01};
    const CBlock first{chain.MakeBlock(*fork_point, {}, other)};
    // At equal work the block seen first stays the tip, so the next one is needed to trigger the
    // reorganisation.
    ASSERT_TRUE(ProcessBlock(first));
    ASSERT_TRUE(ProcessBlock(chain.MakeBlock(*Lookup(first.GetHash()))));
    ASSERT_NE(chain.Tip()->GetBlockHash(), stale.GetHash());
    const CBlockIndex* stale_index{Lookup(stale.GetHash())};
    // The validity level survives disconnection, and it is how a block that was once connected is
    // told from one merely stored.
    ASSERT_GE(stale_index->nStatus & BLOCK_VALID_MASK, BLOCK_VALID_SCRIPTS);

    // A header only, and a block stored but never connected.
    const CBlock unconnected{chain.MakeBlock(*chain.Tip())};
    ASSERT_NE(HeaderOnly(CBlockHeader{unconnected}), nullptr);
    const CBlock stored{chain.MakeBlock(*fork_point, {}, test::BlockOptions{.coinbase_extra = {0x02}})};
    ASSERT_NE(AcceptOnly(stored), nullptr);

    const std::string not_connected{Error(-5, "Filter not found. Block was not connected to active chain.")};
    // Before the index has synced, a connected block's filter is still being indexed.
    EXPECT_EQ(FilterOf(chain.Tip()->GetBlockHash()),
              Error(-1, "Filter not found. Block filters are still in the process of being indexed."));
    EXPECT_EQ(FilterOf(stale.GetHash()),
              Error(-1, "Filter not found. Block filters are still in the process of being indexed."));
    // A block that was never connected gets its own message at once, whether or not the index has
    // caught up.
    EXPECT_EQ(FilterOf(unconnected.GetHash()), not_connected);

    // Runs in this thread, so the answers below see a finished index.
    Index().Sync();
    EXPECT_EQ(FilterOf(chain.Tip()->GetBlockHash()).substr(0, 3), "ok:");
    EXPECT_EQ(FilterOf(unconnected.GetHash()), not_connected);
    EXPECT_EQ(FilterOf(stored.GetHash()), not_connected);
    // The stale block was connected before the index first ran, so the sync along the active chain
    // never met it. Being marked as connected, it is expected in a synced index, and its absence
    // is reported as corruption.
    EXPECT_EQ(FilterOf(stale.GetHash()),
              Error(-32603, "Filter not found. This error is unexpected and indicates index corruption."));
    // An unknown block is refused before the filter is looked for.
    EXPECT_EQ(FilterOf(uint256::ONE), Error(-5, "Block not found"));
}

TEST_F(BlockchainRpc, MissingNodeComponents)
{
    // Released and not reset, because the builder still owns the manager; it is lent again below.
    node.chainman.release();
    EXPECT_EQ(Outcome("getblockcount"), Error(-32603, "Node chainman not found"));
    node.chainman.reset(&chain.Chainman());
    // A request built by hand carries no node context, unlike those sent through the fixture's
    // caller.
    JSONRPCRequest request;
    request.method = "getblockcount";
    request.params = UniValue{UniValue::VARR};
    EXPECT_EQ(JsonOutcome([&] { return table.RunMethod("getblockcount", request); }),
              Error(-32603, "Node context not found"));
}

TEST(BlockSizeCounting, CompactSizeBoundaries)
{
    const std::vector<std::pair<uint64_t, uint64_t>> cases{
        {0, 1}, {252, 1}, {253, 3}, {65535, 3}, {65536, 5}, {0xffffffff, 5}, {0x100000000, 9},
    };
    for (const auto& [value, length] : cases) {
        // A start value other than zero shows that the length is added to the running size and
        // does not replace it.
        uint64_t size{10};
        CountCompactSize(size, value);
        EXPECT_EQ(size, 10 + length) << value;
    }
}

TEST(BlockSizeCounting, TransactionWithAndWithoutWitness)
{
    CMutableTransaction mtx;
    mtx.vin.emplace_back(COutPoint{Txid::FromUint256(uint256::ONE), 7});
    // A 300-byte push takes an opcode, two length bytes and the data, 303 in all, which in turn
    // needs a 3-byte length in front of the script.
    mtx.vin[0].scriptSig.PushData(std::vector<unsigned char>(300, 0x01));
    // The empty second item still costs its one length byte.
    mtx.vin[0].scriptWitness.stack = {std::vector<unsigned char>(70, 0x02), {}};
    mtx.vout.emplace_back(COIN, test::TrueScript());
    const CTransaction tx{mtx};
    uint64_t with{0};
    uint64_t without{0};
    // The two counters start at zero and differ in the witness flag alone, so their difference is
    // the witness part.
    CountTransactionSize(with, tx, true);
    CountTransactionSize(without, tx, false);
    // version 4, one input (36 + 3 + 303 + 4), one output (8 + 1 + 1), lock time 4.
    EXPECT_EQ(without, 4u + 1 + 36 + 3 + 303 + 4 + 1 + 8 + 1 + 1 + 4);
    // marker and flag, then two stack items (1 + 1 + 70 + 1).
    EXPECT_EQ(with, without + 2 + 1 + 1 + 70 + 1);
}
