// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <rest.h>

#include <blockfilter.h>
#include <chain.h>
#include <config/vessaro-config.h>
#include <core_write.h>
#include <hash.h>
#include <crypto/hex_base.h>
#include <httpserver.h>
#include <index/blockfilterindex.h>
#include <index/txindex.h>
#include <interfaces/chain.h>
#include <node/blockstorage.h>
#include <node/context.h>
#include <node/warnings.h>
#include <kernel/mempool_options.h>
#include <policy/feerate.h>
#include <policy/fees.h>
#include <primitives/block.h>
#include <serialize.h>
#include <streams.h>
#include <tinyformat.h>
#include <test/lib/chain_builder.h>
#include <test/lib/fee_market.h>
#include <test/lib/scoped_data_dir.h>
#include <test/rpc/loopback_server.h>
#include <test/lib/hex.h>
#include <test/lib/pool_entry.h>
#include <test/lib/scratch_dir.h>
#include <txmempool.h>
#include <validation.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using test::ChainBuilder;

namespace {

// Written out as a fixed expectation, while the hashes of the later blocks are read from the chain
// through Hash().
const std::string REGTEST_GENESIS_HASH{"3143d19c5337f79258f244a469d34d283d917a2451a1b1309208042174b049d5"};
// Hash computed with Python: hmac.new(b"c0ffee00c0ffee00c0ffee00c0ffee00", b"s3cret", hashlib.sha256).hexdigest()
const std::string ALICE{"alice:c0ffee00c0ffee00c0ffee00c0ffee00$008ce8975629d578aa074b51bef97e7243ab3c1dd9edf01e007f54ed443b2eaf"};

// Turns the order of the bytes around, keeping the two digits of each byte together: "a1b2c3"
// becomes "c3b2a1". It is needed because GetHex prints a hash in the opposite order to its stored
// bytes, which is the order the binary and hex replies use.
std::string Reversed(const std::string& hash_text)
{
    std::string out;
    // For six digits, i runs 6, 4, 2 and takes the pairs at 4, 2 and 0. Stopping below 2 keeps the
    // unsigned index from wrapping around.
    for (size_t i = hash_text.size(); i >= 2; i -= 2) out += hash_text.substr(i - 2, 2);
    return out;
}

/** A loopback HTTP server with the REST endpoints over a chain of four blocks. */
class RestTest : public ::testing::Test
{
protected:
    // The chain is built first and then lent to the server's node. REST starts once the node has
    // what the handlers ask for, and the client comes last because it needs the port.
    RestTest()
    {
        chain.ExtendBy(4);
        m_server = std::make_unique<LoopbackRPCServer>(
            std::vector<std::pair<std::string, ScopedOptions::Values>>{{"-rpcauth", ScopedOptions::Values{ALICE}}});
        // The node's smart pointer now holds an object that `chain` owns. The destructor has to
        // release it again, or it would be deleted twice.
        m_server->Node().chainman.reset(&chain.Chainman());
        m_server->Node().warnings = std::make_unique<node::Warnings>();
        // The handlers get a pointer to the node, not a copy, so parts that a test adds or removes
        // later, such as the pool or the fee estimator, are seen by the next request.
        StartREST(std::any{&m_server->Node()});
        m_client = std::make_unique<TestHTTPClient>(m_server->Port());
    }
    ~RestTest() override
    {
        // REST is stopped before anything its handlers use goes away. The chainstate manager is
        // then released, not deleted, before the server and its node are destroyed.
        StopREST();
        m_client.reset();
        (void)m_server->Node().chainman.release();
        m_server.reset();
    }

    // The target goes out as given, query included, and the same client serves all requests of a
    // test.
    HTTPReply Get(const std::string& target) { return m_client->Request("GET", target); }
    /** Puts the transaction into the node's pool (made on first use) as if accepted at height 4. */
    void AddToPool(const CTransactionRef& tx)
    {
        // Tests that never add a transaction keep a node without a pool, which some of them rely
        // on to get the "Mempool disabled" answer.
        if (!m_server->Node().mempool) {
            bilingual_str error;
            m_server->Node().mempool = std::make_unique<CTxMemPool>(kernel::MemPoolOptions{}, error);
        }
        // COIN equals what the spends in these tests leave over: 3 COIN go in and 2 COIN come out.
        test::AddToPoolUnchecked(*m_server->Node().mempool, chain.Active(), tx, COIN, 4);
    }
    std::string Hash(int height)
    {
        // The active chain may only be read under cs_main. The lock ends with this function, so it
        // is not held while a request is being answered.
        LOCK(cs_main);
        return chain.Chainman().ActiveChain().At(height)->GetBlockHash().GetHex();
    }
    // Error replies are plain text and end in "\r\n", whereas successful text replies end in "\n"
    // alone. Callers pass the message without the ending.
    static void ExpectError(const HTTPReply& reply, int status, const std::string& text)
    {
        EXPECT_EQ(reply.status, status) << reply.body;
        EXPECT_EQ(reply.body, text + "\r\n");
        EXPECT_EQ(reply.Header("content-type"), "text/plain");
    }

    ChainBuilder chain;
    std::unique_ptr<LoopbackRPCServer> m_server;
    std::unique_ptr<TestHTTPClient> m_client;
};

// The answer of endpoints that offer all three formats. Those that only speak JSON name just that
// one and are checked against their own text.
const std::string FORMATS{"output format not found (available: .bin, .hex, .json)"};

} // namespace

// Checks how a subpath is split into the parameter, the format and a query that is dropped. Names
// of formats are case-sensitive, and only the last dot counts.
TEST(RestFormat, SuffixesAndQueries)
{
    struct Case {
        std::string subpath;
        std::string param;
        RESTReplyFormat format;
    };
    // The query is cut at the last "?", so "abc.json?a=1?b=2" leaves "abc.json?a=1", whose ending
    // is no known format. An unknown ending stays in the parameter, which is why the endpoints
    // later report values such as "1.txt". A lone trailing dot is removed.
    const std::vector<Case> cases{
        {".json?x=1", "", RESTReplyFormat::JSON},
        {"abc.bin", "abc", RESTReplyFormat::BINARY},
        {"abc.hex", "abc", RESTReplyFormat::HEX},
        {"abc.JSON", "abc.JSON", RESTReplyFormat::UNDEFINED},
        {"abc.", "abc", RESTReplyFormat::UNDEFINED},
        {"abc", "abc", RESTReplyFormat::UNDEFINED},
        {"a.b.json", "a.b", RESTReplyFormat::JSON},
        {"abc.json?a=1?b=2", "abc.json?a=1", RESTReplyFormat::UNDEFINED},
        {"", "", RESTReplyFormat::UNDEFINED},
    };
    for (const Case& c : cases) {
        // Starting from a marker text shows that the parameter is written in every case, even for
        // an empty subpath.
        std::string param{"unchanged"};
        EXPECT_EQ(ParseRESTFormat(param, c.subpath), c.format) << c.subpath;
        EXPECT_EQ(param, c.param) << c.subpath;
    }
    EXPECT_EQ(AvailableRESTFormatsText(), ".bin, .hex, .json");
}

// Checks the reply against the four-block chain, then the refused formats, and last an error
// raised while the command runs.
TEST_F(RestTest, ChainInfo)
{
    // The query means nothing to this endpoint and must not disturb the detection of the format.
    const HTTPReply reply{Get("/rest/chaininfo.json?anything")};
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.Header("content-type"), "application/json");
    ASSERT_EQ(reply.body.back(), '\n');
    UniValue info;
    ASSERT_TRUE(info.read(reply.body));
    EXPECT_EQ(info["blocks"].getValStr(), "4");
    EXPECT_EQ(info["bestblockhash"].get_str(), Hash(4));
    // Extra text after the endpoint's name does not prevent a match, because only the beginning of
    // the path is compared.
    EXPECT_EQ(Get("/rest/chaininfoxyz.json").status, 200);
    ExpectError(Get("/rest/chaininfo.hex"), 404, "output format not found (available: json)");
    ExpectError(Get("/rest/chaininfo"), 404, "output format not found (available: json)");

    // An error raised inside the command it runs is answered, not thrown out of the worker.
    m_server->Node().warnings.reset();
    // The warnings object was removed just above, so the command fails on its own check, and the
    // reply names the part that it could not find.
    const HTTPReply failed{Get("/rest/chaininfo.json")};
    EXPECT_EQ(failed.status, 500);
    EXPECT_NE(failed.body.find("node.warnings"), std::string::npos);
    EXPECT_EQ(failed.body.substr(failed.body.size() - 2), "\r\n");
}

// Uses its own server instead of the fixture, since the fixture always gives its node a chainstate
// manager.
TEST(RestInternalBug, MissingNodePartsAreReportedWhereTheCheckFailed)
{
    // Each report names the failed check's place first ("file:line (function)"), then what is
    // missing and where to report it; the error reply adds its "\r\n".
    const auto expect_report = [](const HTTPReply& reply, const std::string& function, const std::string& missing) {
        EXPECT_EQ(reply.status, 500) << reply.body;
        EXPECT_EQ(reply.Header("content-type"), "text/plain");
        const size_t first_line_end{reply.body.find('\n')};
        // A fatal assertion leaves only this lambda, not the test. It is needed here because the
        // position is used for the substr calls below.
        ASSERT_NE(first_line_end, std::string::npos) << reply.body;
        const std::string place{reply.body.substr(0, first_line_end)};
        EXPECT_NE(place.find("rest.cpp:"), std::string::npos) << place;
        // Only the file name and the function are compared, so the check does not depend on the
        // line number in the report.
        EXPECT_TRUE(place.ends_with(" (" + function + ")")) << place;
        EXPECT_EQ(reply.body.substr(first_line_end + 1), "Internal bug detected: " + missing +
                                                             "\nYou may report this issue here: " + CLIENT_BUGREPORT + "\n\r\n");
    };
    LoopbackRPCServer server{{{"-rpcauth", ScopedOptions::Values{ALICE}}}};
    TestHTTPClient client{server.Port()};
    const std::string txid(64, '0');

    // A node context without a chainstate manager.
    StartREST(std::any{&server.Node()});
    expect_report(client.Request("GET", "/rest/blockhashbyheight/0.json"), "GetChainman",
                  "Chainman disabled or instance not found!");
    // REST is stopped before it is started again with another context, so the handlers of the
    // first start do not answer the next requests.
    StopREST();

    // No node context at all.
    StartREST(std::any{});
    // The two endpoints ask for different things first. The transaction lookup needs the node
    // context itself, while the block lookup asks for the chainstate manager and reports that one
    // missing, even when there is no context at all.
    expect_report(client.Request("GET", "/rest/tx/" + txid + ".json"), "GetNodeContext", "Node context not found!");
    expect_report(client.Request("GET", "/rest/block/" + txid + ".json"), "GetChainman",
                  "Chainman disabled or instance not found!");
    StopREST();
}

// Runs through the three formats for known heights, then through heights that are out of range,
// malformed or without a format.
TEST_F(RestTest, BlockHashByHeight)
{
    const HTTPReply hex{Get("/rest/blockhashbyheight/0.hex")};
    EXPECT_EQ(hex.status, 200);
    // The hex form ends in a newline, while the binary form is the bare hash.
    EXPECT_EQ(hex.body, REGTEST_GENESIS_HASH + "\n");
    EXPECT_EQ(hex.Header("content-type"), "text/plain");
    // A leading plus sign is accepted in a height.
    const HTTPReply bin{Get("/rest/blockhashbyheight/+4.bin")};
    EXPECT_EQ(bin.status, 200);
    // The binary reply holds the bytes in stored order, so its hex text is the reverse of what
    // GetHex prints.
    EXPECT_EQ(HexStrOf(std::as_bytes(std::span{bin.body.data(), bin.body.size()})), Reversed(Hash(4)));
    EXPECT_EQ(bin.Header("content-type"), "application/octet-stream");
    const HTTPReply json{Get("/rest/blockhashbyheight/2.json")};
    EXPECT_EQ(json.body, "{\"blockhash\":\"" + Hash(2) + "\"}\n");

    // The tip is at height 4, so 5 is a valid number without a block and gives 404. Values that
    // are negative or do not fit an int, such as 2147483648, are refused as malformed with 400.
    ExpectError(Get("/rest/blockhashbyheight/5.hex"), 404, "Block height out of range");
    ExpectError(Get("/rest/blockhashbyheight/-1.hex"), 400, "Invalid height: -1");
    ExpectError(Get("/rest/blockhashbyheight/2147483648.hex"), 400, "Invalid height: 2147483648");
    // The subpath is the URI as sent: the escape's "%" is dropped, its digits stay.
    ExpectError(Get("/rest/blockhashbyheight/1a%3C.hex"), 400, "Invalid height: 1a3C");
    // An unknown suffix remains part of the height and makes it invalid. Without any suffix the
    // height is fine and the missing format is what gets reported.
    ExpectError(Get("/rest/blockhashbyheight/1.txt"), 400, "Invalid height: 1.txt");
    ExpectError(Get("/rest/blockhashbyheight/1"), 404, FORMATS);
}

// Covers where a run of headers starts and how many it returns, with the count coming from the
// default, the query or the path.
TEST_F(RestTest, HeaderRuns)
{
    const HTTPReply from_one{Get("/rest/headers/" + Hash(1) + ".bin")};
    ASSERT_EQ(from_one.status, 200);
    // Starting at height 1 the active chain has the headers 1 to 4, each 80 bytes long, so the run
    // ends at the tip.
    EXPECT_EQ(from_one.body.size(), 4u * 80);
    CBlockHeader first;
    SpanReader{std::span{reinterpret_cast<const unsigned char*>(from_one.body.data()), 80}} >> first;
    EXPECT_EQ(first.GetHash().GetHex(), Hash(1));
    EXPECT_EQ(first.hashPrevBlock.GetHex(), REGTEST_GENESIS_HASH);

    // Two headers of 80 bytes make 2 * 160 hex digits, plus the newline.
    const HTTPReply two{Get("/rest/headers/" + Hash(0) + ".hex?count=2")};
    EXPECT_EQ(two.body.size(), 2u * 160 + 1);
    // With a count in both places the one in the path wins: one header comes back, not three.
    const HTTPReply path_count{Get("/rest/headers/1/" + Hash(0) + ".json?count=3")};
    UniValue headers;
    ASSERT_TRUE(headers.read(path_count.body));
    ASSERT_EQ(headers.size(), 1u);
    EXPECT_EQ(headers[0]["hash"].get_str(), REGTEST_GENESIS_HASH);
    // Confirmations include the block itself: with the tip at height 4, the genesis block has 4 -
    // 0 + 1 = 5.
    EXPECT_EQ(headers[0]["confirmations"].getValStr(), "5");

    const std::string unknown(64, 'a');
    // An unknown hash is not an error for this endpoint. The run is simply empty, which is an
    // empty list in JSON and no bytes at all in binary.
    EXPECT_EQ(Get("/rest/headers/" + unknown + ".json").body, "[]\n");
    EXPECT_EQ(Get("/rest/headers/" + unknown + ".bin").body, "");
    // Just below and just above the allowed range, a negative number, and a number with text after
    // it.
    for (const char* count : {"0", "2001", "-1", "1x"}) {
        ExpectError(Get("/rest/headers/" + Hash(0) + ".bin?count=" + count), 400,
                    std::string{"Header count is invalid or out of acceptable range (1-2000): "} + count);
    }
    // The upper limit itself is accepted, although the chain has only five headers to give.
    EXPECT_EQ(Get("/rest/headers/" + Hash(0) + ".bin?count=2000").status, 200);
    ExpectError(Get("/rest/headers/a/b/c.bin"), 400, "Invalid URI format. Expected /rest/headers/<hash>.<ext>?count=<count>");
    ExpectError(Get("/rest/headers/xyz.bin"), 400, "Invalid hash: xyz");
    ExpectError(Get("/rest/headers/" + Hash(0)), 404, FORMATS);
}

// Compares the replies with the block read straight from storage, then covers hashes that are
// unknown, malformed or known only by their header.
TEST_F(RestTest, Blocks)
{
    CBlock block;
    const CBlockIndex* tip{chain.Tip()};
    ASSERT_TRUE(chain.Chainman().m_blockman.ReadBlockForIndex(block, *tip));
    DataStream ss;
    // Serialized with witness data, because that is the form the endpoint sends.
    ss << TX_WITH_WITNESS(block);
    const std::string hash{Hash(4)};

    const HTTPReply bin{Get("/rest/block/" + hash + ".bin")};
    EXPECT_EQ(bin.status, 200);
    EXPECT_EQ(bin.body, std::string(reinterpret_cast<const char*>(ss.data()), ss.size()));
    // For the hex format the path without transaction details gives the whole block as well. The
    // choice only shows in JSON, where "tx" lists either ids or objects.
    const HTTPReply hex{Get("/rest/block/notxdetails/" + hash + ".hex")};
    EXPECT_EQ(hex.body, HexStrOf(std::span<const std::byte>{ss}) + "\n");

    UniValue ids;
    ASSERT_TRUE(ids.read(Get("/rest/block/notxdetails/" + hash + ".json").body));
    EXPECT_EQ(ids["tx"][0].get_str(), block.vtx[0]->GetHash().GetHex());
    UniValue details;
    ASSERT_TRUE(details.read(Get("/rest/block/" + hash + ".json").body));
    EXPECT_TRUE(details["tx"][0].isObject());
    EXPECT_EQ(details["tx"][0]["txid"].get_str(), block.vtx[0]->GetHash().GetHex());

    const std::string unknown(64, 'b');
    ExpectError(Get("/rest/block/" + unknown + ".bin"), 404, unknown + " not found");
    // The suffix .txt is not recognised, so it stays attached to the hash and the hash is refused.
    ExpectError(Get("/rest/block/" + hash + ".txt"), 400, "Invalid hash: " + hash + ".txt");
    ExpectError(Get("/rest/block/" + hash), 404, FORMATS);

    // The block is built but not submitted. Only its header is processed below, which leaves an
    // index entry without block data.
    const CBlock block_only{chain.MakeBlock(*tip)};
    const CBlockHeader header_only{block_only};
    BlockValidationState state;
    ASSERT_TRUE(chain.Chainman().ProcessNewBlockHeaders(std::span<const CBlockHeader>{&header_only, 1}, true, state));
    const std::string pending{header_only.GetHash().GetHex()};
    // A known header without its data gets a message of its own, distinct from "not found".
    ExpectError(Get("/rest/block/" + pending + ".bin"), 404, pending + " not available (not fully downloaded)");
}

// Damages the tip's block in its file and asks for it over HTTP. The failure has to end as an
// error reply, and the server has to go on serving.
TEST_F(RestTest, CorruptStoredBlockIsAnsweredNotThrown)
{
    const CBlockIndex* tip{chain.Tip()};
    FlatFilePos pos;
    {
        // The file number and data position of a block index entry are guarded by cs_main.
        LOCK(cs_main);
        pos = FlatFilePos{tip->nFile, tip->nDataPos};
    }
    std::vector<std::byte> raw;
    // Read only for its length, which bounds the loop below to this one block.
    ASSERT_TRUE(chain.Chainman().m_blockman.ReadRawBlock(raw, pos));
    // Whatever the files' obfuscation, flipping every bit after the header leaves no valid transaction list.
    const auto path{chain.m_dir / "blocks" / tinyformat::formatString("blk%05u.dat", pos.nFile)};
    std::fstream file{path, std::ios::in | std::ios::out | std::ios::binary};
    ASSERT_TRUE(file);
    // The first 80 bytes are the header and stay as they are, so the damage is confined to the
    // transactions.
    for (size_t i = 80; i < raw.size(); ++i) {
        file.seekg(static_cast<std::streamoff>(pos.nPos + i));
        const int c{file.get()};
        // Reading the byte moved the file position on, so it has to be set back before writing. A
        // file stream also needs a seek when switching from reading to writing.
        file.seekp(static_cast<std::streamoff>(pos.nPos + i));
        file.put(static_cast<char>(~c));
    }
    // Closing flushes the changed bytes. Without it the server could still read the old ones.
    file.close();
    const HTTPReply reply{Get("/rest/block/" + Hash(4) + ".json")};
    // Status, content type and line ending are fixed, but the message itself is left open.
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.Header("content-type"), "text/plain");
    EXPECT_EQ(reply.body.substr(reply.body.size() - 2), "\r\n");
    // The server still answers.
    EXPECT_EQ(Get("/rest/blockhashbyheight/0.hex").status, 200);
}

// The reply has one entry per transaction of the block, each listing the outputs that the
// transaction spent. The coinbase spends none and so has an empty entry, even in the genesis
// block.
TEST_F(RestTest, SpentOutputs)
{
    // The genesis block: one entry for its coinbase, empty.
    const HTTPReply genesis{Get("/rest/spenttxouts/" + REGTEST_GENESIS_HASH + ".bin")};
    EXPECT_EQ(genesis.status, 200);
    // The length is given because the second byte is zero, and a plain C string would end before
    // it.
    EXPECT_EQ(genesis.body, std::string("\x01\x00", 2));
    EXPECT_EQ(Get("/rest/spenttxouts/" + REGTEST_GENESIS_HASH + ".hex").body, "0100\n");
    EXPECT_EQ(Get("/rest/spenttxouts/" + REGTEST_GENESIS_HASH + ".json").body, "[[]]\n");
    // A block holding nothing but its coinbase gives the same two bytes: one entry, with zero
    // outputs in it.
    EXPECT_EQ(Get("/rest/spenttxouts/" + Hash(2) + ".hex").body, "0100\n");

    // A block spending two coins in one transaction and one in another.
    const COutPoint a{chain.AddCoin(3 * COIN, test::TrueScript())};
    const COutPoint b{chain.AddCoin(2 * COIN, test::TrueScript())};
    // A different script from the other two coins, so the reply shows which transaction spent it:
    // 52 instead of 51.
    const COutPoint c{chain.AddCoin(COIN, CScript() << OP_2)};
    // The first transaction turns 3 and 2 COIN into 5 and the second passes on 1 COIN, so neither
    // leaves a fee.
    const CBlock block{chain.MakeBlock(*chain.Tip(), {test::Spend({a, b}, {5 * COIN}), test::Spend({c}, {COIN})})};
    BlockValidationState state;
    ASSERT_NE(chain.Extend(block, state), nullptr) << state.ToString();
    const std::string hash{block.GetHash().GetHex()};
    // 3 entries; coinbase 0; 2 outputs (amount, script length 1, OP_TRUE) x2; 1 output with OP_2.
    const std::string expected{"0300"
                               "02" "00a3e11100000000" "0151" "00c2eb0b00000000" "0151"
                               "01" "00e1f50500000000" "0152"};
    // Amounts are eight bytes, lowest first: 00a3e11100000000 reads as 0x11e1a300, which is
    // 300,000,000 or 3 COIN.
    EXPECT_EQ(Get("/rest/spenttxouts/" + hash + ".hex").body, expected + "\n");
    UniValue json;
    ASSERT_TRUE(json.read(Get("/rest/spenttxouts/" + hash + ".json").body));
    // Entry 0 is the coinbase, so the two spending transactions are at 1 and 2.
    ASSERT_EQ(json.size(), 3u);
    EXPECT_EQ(json[1][0]["value"].getValStr(), "3.00000000");
    EXPECT_EQ(json[2][0]["scriptPubKey"]["hex"].get_str(), "52");

    // Its header is accepted but the block is never connected, so there is no undo data from which
    // the spent outputs could be read.
    const CBlock unconnected{chain.MakeBlock(*chain.Tip())};
    const CBlockHeader header{unconnected};
    ASSERT_TRUE(chain.Chainman().ProcessNewBlockHeaders(std::span<const CBlockHeader>{&header, 1}, true, state));
    const std::string pending{unconnected.GetHash().GetHex()};
    ExpectError(Get("/rest/spenttxouts/" + pending + ".bin"), 404, pending + " undo not available");
    ExpectError(Get("/rest/spenttxouts/" + std::string(64, 'c') + ".bin"), 404, std::string(64, 'c') + " not found");
    ExpectError(Get("/rest/spenttxouts/a/b.bin"), 400, "Invalid URI format. Expected /rest/spenttxouts/<hash>.<ext>");
    ExpectError(Get("/rest/spenttxouts/zz.bin"), 400, "Invalid hash: zz");
    ExpectError(Get("/rest/spenttxouts/" + hash), 404, FORMATS);
}

// Asks for the same coin by path, by binary body and by hex body, then goes through the ways in
// which a query is refused.
TEST_F(RestTest, UnspentOutputQueries)
{
    const COutPoint coin{chain.AddCoin(3 * COIN, test::TrueScript(), /*height=*/2)};
    const std::string txid{coin.hash.GetHex()};
    const std::string missing{std::string(64, 'd') + "-0"};
    const std::string tip{Hash(4)};

    UniValue json;
    ASSERT_TRUE(json.read(Get("/rest/getutxos/" + txid + "-0/" + missing + ".json").body));
    EXPECT_EQ(json["chainHeight"].getValStr(), "4");
    EXPECT_EQ(json["chaintipHash"].get_str(), tip);
    // The bitmap has one digit per outpoint in the order asked: the first is found, the second is
    // not. The "utxos" list holds only those found, so a client needs the bitmap to tell which
    // entry answers which outpoint.
    EXPECT_EQ(json["bitmap"].get_str(), "10");
    ASSERT_EQ(json["utxos"].size(), 1u);
    EXPECT_EQ(json["utxos"][0]["height"].getValStr(), "2");
    EXPECT_EQ(json["utxos"][0]["value"].getValStr(), "3.00000000");
    EXPECT_EQ(json["utxos"][0]["scriptPubKey"]["hex"].get_str(), "51");

    // Height 4, the tip hash in stored order, a 1-byte bitmap 01, one coin: version 0, height 2, 3 VSR, script 51.
    const std::string expected{"04000000" + Reversed(tip) + "0101" + "01" + "00000000" + "02000000" + "00a3e11100000000" + "0151"};
    EXPECT_EQ(Get("/rest/getutxos/" + txid + "-0.hex").body, expected + "\n");
    // The same question as a binary body: no mempool, one outpoint.
    const std::string body_hex{"00" "01" + Reversed(txid) + "00000000"};
    const std::vector<unsigned char> body_bytes{HexBytes(body_hex)};
    // Built from a range of bytes, so the zeros inside the body do not cut it short.
    const std::string body{body_bytes.begin(), body_bytes.end()};
    const HTTPReply posted{m_client->Request("POST", "/rest/getutxos.bin", body)};
    EXPECT_EQ(HexStrOf(std::as_bytes(std::span{posted.body.data(), posted.body.size()})), expected);
    // For the hex format the posted body is hex text too, not raw bytes.
    EXPECT_EQ(m_client->Request("POST", "/rest/getutxos.hex", body_hex).body, expected + "\n");

    ExpectError(Get("/rest/getutxos.json"), 400, "Error: empty request");
    // The pool flag alone is not a question: at least one outpoint has to follow.
    ExpectError(Get("/rest/getutxos/checkmempool.json"), 400, "Error: empty request");
    // An outpoint needs both the id and a numeric index, joined by "-".
    ExpectError(Get("/rest/getutxos/" + txid + ".json"), 400, "Parse error");
    ExpectError(Get("/rest/getutxos/" + txid + "-x.json"), 400, "Parse error");
    ExpectError(m_client->Request("POST", "/rest/getutxos/" + txid + "-0.bin", body), 400,
                "Combination of URI scheme inputs and raw post data is not allowed");
    // The body announces two outpoints and then ends, so reading it fails. The explicit length
    // again keeps the leading zero byte.
    ExpectError(m_client->Request("POST", "/rest/getutxos.bin", std::string("\x00\x02", 2)), 400, "Parse error");
    // With the JSON format the posted body is not used as input, so the request counts as empty.
    ExpectError(m_client->Request("POST", "/rest/getutxos.json", body), 400, "Error: empty request");
    std::string sixteen;
    // Indexes 0 to 15 make sixteen outpoints, one more than the limit. Whether they exist does not
    // matter, as the count is refused first.
    for (int i = 0; i < 16; ++i) sixteen += "/" + txid + "-" + std::to_string(i);
    ExpectError(Get("/rest/getutxos" + sixteen + ".json"), 400, "Error: max outpoints exceeded (max: 15, tried: 16)");
    ExpectError(Get("/rest/getutxos/" + txid + "-0"), 404, FORMATS);
    // This test never adds a transaction, so the node has no pool to check.
    ExpectError(Get("/rest/getutxos/checkmempool/" + txid + "-0.json"), 404, "Mempool disabled or instance not found");
}

// A pool transaction spends the chain's coin and creates a new output. The same query is sent with
// and without the pool, and the two answers must be opposites.
TEST_F(RestTest, UnspentOutputsSeenThroughThePool)
{
    const COutPoint coin{chain.AddCoin(3 * COIN, test::TrueScript(), /*height=*/2)};
    const CTransactionRef spend{test::Spend({coin}, {2 * COIN})};
    AddToPool(spend);
    // Asks first for the spent coin, then for the output that replaces it.
    const std::string query{"/" + coin.hash.GetHex() + "-0/" + spend->GetHash().GetHex() + "-0.json"};
    UniValue chain_only;
    ASSERT_TRUE(chain_only.read(Get("/rest/getutxos" + query).body));
    // Looking at the chain alone, the coin is still unspent and the new output does not exist yet.
    EXPECT_EQ(chain_only["bitmap"].get_str(), "10");
    UniValue with_pool;
    ASSERT_TRUE(with_pool.read(Get("/rest/getutxos/checkmempool" + query).body));
    EXPECT_EQ(with_pool["bitmap"].get_str(), "01");
    ASSERT_EQ(with_pool["utxos"].size(), 1u);
    // An output in the pool has no block height, so the largest 31-bit value, 0x7fffffff, is
    // reported in its place.
    EXPECT_EQ(with_pool["utxos"][0]["height"].getValStr(), "2147483647");
    EXPECT_EQ(with_pool["utxos"][0]["value"].getValStr(), "2.00000000");
    m_server->Node().mempool.reset();
}

// Looks up a transaction in the pool first, then a confirmed one with and without the transaction
// index, and finally ids that are unknown or malformed.
TEST_F(RestTest, Transactions)
{
    const COutPoint coin{chain.AddCoin(3 * COIN, test::TrueScript(), /*height=*/2)};
    const CTransactionRef spend{test::Spend({coin}, {2 * COIN})};
    AddToPool(spend);
    DataStream ss;
    ss << TX_WITH_WITNESS(*spend);
    const std::string id{spend->GetHash().GetHex()};
    const HTTPReply bin{Get("/rest/tx/" + id + ".bin")};
    EXPECT_EQ(bin.status, 200);
    EXPECT_EQ(bin.Header("content-type"), "application/octet-stream");
    EXPECT_EQ(bin.body, std::string(reinterpret_cast<const char*>(ss.data()), ss.size()));
    EXPECT_EQ(Get("/rest/tx/" + id + ".hex").body, HexStrOf(std::span<const std::byte>{ss}) + "\n");
    UniValue pooled;
    ASSERT_TRUE(pooled.read(Get("/rest/tx/" + id + ".json").body));
    EXPECT_EQ(pooled["txid"].get_str(), id);
    // A transaction that is only in the pool belongs to no block, so the member is left out.
    EXPECT_FALSE(pooled.exists("blockhash"));
    ExpectError(Get("/rest/tx/" + id), 404, FORMATS);

    // A confirmed transaction is found only through the transaction index.
    CBlock block;
    {
        LOCK(cs_main);
        ASSERT_TRUE(chain.Chainman().m_blockman.ReadBlockForIndex(block, *chain.Chainman().ActiveChain().At(2)));
    }
    const std::string coinbase{block.vtx[0]->GetHash().GetHex()};
    // No index exists at this point. The same request succeeds further down, once the index has
    // been built.
    ExpectError(Get("/rest/tx/" + coinbase + ".json"), 404, coinbase + " not found");
    // Declared outside the inner block so that the directory outlives the index built in it.
    ScratchDir dir;
    {
        // The data directory is redirected only while the index is constructed. The inner block
        // ends the redirection before Initialize and Sync.
        const ScopedDataDir data_dir{dir.path()};
        // The index is a process-wide global, so it has to be reset before the test ends.
        // Otherwise it would outlive the node it was given and reach other tests.
        g_transaction_index = std::make_unique<TxIndex>(interfaces::MakeChain(m_server->Node()), 1 << 20,
                                                        /*f_memory=*/true);
    }
    // Initialize has to succeed before Sync, which reads the blocks up to the tip. The request
    // comes after both, so the coinbase at height 2 is already recorded.
    ASSERT_TRUE(g_transaction_index->Initialize());
    g_transaction_index->Sync();
    UniValue confirmed;
    ASSERT_TRUE(confirmed.read(Get("/rest/tx/" + coinbase + ".json").body));
    EXPECT_EQ(confirmed["txid"].get_str(), coinbase);
    EXPECT_EQ(confirmed["blockhash"].get_str(), Hash(2));
    g_transaction_index.reset();

    // The lookup comes before the format: an unknown id without a suffix is "not found".
    const std::string unknown(64, 'e');
    ExpectError(Get("/rest/tx/" + unknown), 404, unknown + " not found");
    // Too short, too long, the right length with a digit that is not hex, and a valid id followed
    // by an unknown suffix. Only the final .hex is taken off, so the message repeats the rest
    // unchanged.
    for (const std::string& bad : {std::string(62, 'a'), std::string(66, 'a'), std::string(63, 'a') + "g", id + ".txt"}) {
        ExpectError(Get("/rest/tx/" + bad + ".hex"), 400, "Invalid hash: " + bad);
    }
    m_server->Node().mempool.reset();
}

// Recomputes the chain of filter headers from the filters the server returns and compares it with
// the headers the server reports. The rest covers the order of the checks and the refusals.
TEST_F(RestTest, BlockFiltersAndTheirHeaders)
{
    ScratchDir dir;
    {
        const ScopedDataDir data_dir{dir.path()};
        ASSERT_TRUE(CreateBlockFilterIndex([this] { return interfaces::MakeChain(m_server->Node()); },
                                           BlockFilterType::BASIC, 1 << 20, true));
    }
    // This reference points into a global registry and is valid only until
    // DeleteAllBlockFilterIndexes at the end of the test.
    BlockFilterIndex& index{*FindBlockFilterIndex(BlockFilterType::BASIC)};
    ASSERT_TRUE(index.Initialize());
    // The requests below need every filter up to the tip, so the index is brought up to date
    // first.
    index.Sync();

    // Each filter header commits to the filter's hash and the previous header (zero before genesis).
    uint256 previous;
    std::vector<std::string> expected_headers;
    for (int height = 0; height <= 4; ++height) {
        const HTTPReply hex{Get("/rest/blockfilter/basic/" + Hash(height) + ".hex")};
        ASSERT_EQ(hex.status, 200) << hex.body;
        // Type 0, the block hash in stored order, a one-byte length, then the filter.
        ASSERT_EQ(hex.body.substr(0, 66), "00" + Reversed(Hash(height)));
        // Two digits for the type and 64 for the block hash make 66, and two for the length make
        // 68. The text also ends in a newline, so the filter has size - 69 digits.
        const std::string filter_hex{hex.body.substr(68, hex.body.size() - 69)};
        // The length counts bytes, so it is doubled to compare it with hex digits.
        EXPECT_EQ(std::stoul(hex.body.substr(66, 2), nullptr, 16) * 2, filter_hex.size());
        EXPECT_EQ(Get("/rest/blockfilter/basic/" + Hash(height) + ".json").body, "{\"filter\":\"" + filter_hex + "\"}\n");
        const std::vector<unsigned char> filter_bytes{HexBytes(filter_hex)};
        // The filter's bytes are hashed without a length in front, which is why they go in through
        // write and not through the stream operator.
        HashWriter filter_hasher;
        filter_hasher.write(std::as_bytes(std::span{filter_bytes}));
        const uint256 filter_hash{filter_hasher.DoubleHash()};
        HashWriter writer;
        // The order matters: filter hash first, then the header before it. The result becomes
        // `previous` for the next height, so one wrong filter would change all later headers too.
        writer << filter_hash << previous;
        previous = writer.DoubleHash();
        expected_headers.push_back(previous.GetHex());
    }
    UniValue headers;
    ASSERT_TRUE(headers.read(Get("/rest/blockfilterheaders/basic/" + Hash(0) + ".json").body));
    // From the genesis block up to the tip there are the heights 0 to 4.
    ASSERT_EQ(headers.size(), 5u);
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(headers[i].get_str(), expected_headers[i]);
    // Starting at height 3, two headers are left up to the tip. In hex they follow each other
    // without a separator, each in stored byte order.
    const HTTPReply two{Get("/rest/blockfilterheaders/basic/2/" + Hash(3) + ".hex?count=5")};
    EXPECT_EQ(two.body, Reversed(expected_headers[3]) + Reversed(expected_headers[4]) + "\n");
    EXPECT_EQ(Get("/rest/blockfilterheaders/basic/" + std::string(64, 'a') + ".json").body, "[]\n");

    const std::string hash{Hash(1)};
    const std::string filter_usage{"Invalid URI format. Expected /rest/blockfilter/<filtertype>/<blockhash>"};
    ExpectError(Get("/rest/blockfilter/basic.bin"), 400, filter_usage);
    ExpectError(Get("/rest/blockfilter/basic/" + hash + "/x.bin"), 400, filter_usage);
    // Both the type and the hash are wrong here, and the hash is the one reported.
    ExpectError(Get("/rest/blockfilter/nope/xyz.bin"), 400, "Invalid hash: xyz");
    ExpectError(Get("/rest/blockfilter/nope/" + hash + ".bin"), 400, "Unknown filtertype nope");
    // The type v0 is known, but this test created an index for the basic type only, so the message
    // differs from that for an unknown name.
    ExpectError(Get("/rest/blockfilter/v0/" + hash + ".bin"), 400, "Index is not enabled for filtertype v0");
    ExpectError(Get("/rest/blockfilter/basic/" + std::string(64, 'f') + ".bin"), 404, std::string(64, 'f') + " not found");
    ExpectError(Get("/rest/blockfilter/basic/" + hash), 404, FORMATS);
    // Only the header of this block is processed. The block is found, but it was never connected
    // and so has no filter.
    const CBlock unconnected{chain.MakeBlock(*chain.Tip())};
    const CBlockHeader header{unconnected};
    BlockValidationState state;
    ASSERT_TRUE(chain.Chainman().ProcessNewBlockHeaders(std::span<const CBlockHeader>{&header, 1}, true, state));
    ExpectError(Get("/rest/blockfilter/basic/" + header.GetHash().GetHex() + ".bin"), 404,
                "Filter not found. Block was not connected to active chain.");

    const std::string headers_usage{
        "Invalid URI format. Expected /rest/blockfilterheaders/<filtertype>/<blockhash>.<ext>?count=<count>"};
    ExpectError(Get("/rest/blockfilterheaders/" + hash + ".bin"), 400, headers_usage);
    ExpectError(Get("/rest/blockfilterheaders/basic/1/2/" + hash + ".bin"), 400, headers_usage);
    // The count and the hash are checked before the filter type.
    ExpectError(Get("/rest/blockfilterheaders/nope/0/" + hash + ".bin"), 400,
                "Header count is invalid or out of acceptable range (1-2000): 0");
    ExpectError(Get("/rest/blockfilterheaders/nope/xyz.bin"), 400, "Invalid hash: xyz");
    ExpectError(Get("/rest/blockfilterheaders/nope/" + hash + ".bin"), 400, "Unknown filtertype nope");
    ExpectError(Get("/rest/blockfilterheaders/v0/" + hash + ".bin"), 400, "Index is not enabled for filtertype v0");
    ExpectError(Get("/rest/blockfilterheaders/basic/" + hash), 404, FORMATS);
    // The index is stopped before it is deleted, and deleting it clears the registry for the other
    // tests.
    index.StopSync();
    DeleteAllBlockFilterIndexes();
}

// Goes from a node without an estimator, through an empty one, to one with data. Then a pool is
// added whose minimum fee can raise the result.
TEST_F(RestTest, FeeEstimates)
{
    // Without an estimator the handler sends nothing and the request layer answers.
    const HTTPReply unhandled{Get("/rest/fee/economical/2.json")};
    EXPECT_EQ(unhandled.status, 500);
    EXPECT_EQ(unhandled.body, "Unhandled request");

    ScratchDir dir;
    m_server->Node().fee_estimator = std::make_unique<CBlockPolicyEstimator>(dir.path() / "fee_estimates.dat", false);
    const std::string json_only{"output format not found (available: json)"};
    // The format is checked before the path and its values.
    ExpectError(Get("/rest/fee/economical/2.hex"), 404, json_only);
    ExpectError(Get("/rest/fee/economical/2"), 404, json_only);
    const std::string path_usage{"Path must be /rest/fee/<MODE>/<TARGET>.json"};
    ExpectError(Get("/rest/fee/economical.json"), 400, path_usage);
    ExpectError(Get("/rest/fee/economical/2/3.json"), 400, path_usage);
    // The mode in the path is compared without regard to case: "Conservative" and "UNSET" are
    // accepted below, while an unknown word is refused.
    ExpectError(Get("/rest/fee/fast/2.json"), 400, "<MODE> must be one of <unset|economical|conservative>");
    // Only plain digits that fit 32 bits are taken. Unlike a block height, a target may not have a
    // leading plus sign, and 4294967296 is 2 to the power 32.
    for (const char* target : {"+2", "-2", "2.0", "4294967296", "x"}) {
        ExpectError(Get(std::string{"/rest/fee/economical/"} + target + ".json"), 400,
                    "Unable to parse confirmation target to int");
    }
    // The long horizon tracks 42 periods of 24 blocks.
    for (const char* target : {"0", "1009"}) {
        // 42 * 24 = 1008 is the longest target, so 1009 is the first one too many. Zero is just
        // below the range.
        ExpectError(Get(std::string{"/rest/fee/Conservative/"} + target + ".json"), 400,
                    "Invalid confirmation target, must be in between 1 - 1008");
    }
    // A fresh estimator has no data; text before the first "/" is ignored.
    for (const char* uri : {"/rest/fee/UNSET/1.json", "/rest/feeanything/CONSERVATIVE/1008.json"}) {
        // Both ends of the range, 1 and 1008, get past the checks and reach the estimator, which
        // has nothing to offer yet.
        ExpectError(Get(uri), 503, "Insufficient data or no feerate found");
    }

    // With data the reply is the estimate and the target it was found for; "conservative" alone
    // asks for the conservative estimate.
    CBlockPolicyEstimator& estimator{*m_server->Node().fee_estimator};
    test::FeedSteadyFeeMarket(estimator, 25'000, 60);
    // Takes the estimate directly from the estimator and expects the reply to carry the same
    // number, or `floor` where that is higher.
    const auto expect_rate{[&](const std::string& mode, bool conservative, CAmount floor) {
        SCOPED_TRACE(mode);
        FeeEstimateDetails details;
        const CAmount estimate{estimator.EstimateSmartFee(2, &details, conservative).GetFeePerK()};
        ASSERT_GT(estimate, 1'000);
        // The upper bound keeps the estimate below every pool minimum used further down (60,000,
        // 50,000 and 55,000), so each of them is sure to decide the result.
        ASSERT_LT(estimate, 40'000);
        const HTTPReply reply{Get("/rest/fee/" + mode + "/2.json")};
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.Header("content-type"), "application/json");
        // The rate is written in whole coins with eight decimals, for example 25000 as 0.00025000.
        // Putting "0." in front works because the rates here stay far below 100,000,000.
        EXPECT_EQ(reply.body, tinyformat::formatString(R"({"feerate":0.%08d,"blocks":%d})", std::max(estimate, floor),
                                                       details.returnedTarget) +
                                  "\n");
    }};
    // No pool: the estimate as it is.
    expect_rate("economical", false, 0);
    expect_rate("conservative", true, 0);
    expect_rate("unset", false, 0);
    // The pool raises it to its rolling minimum or its relay minimum, whichever is higher.
    const struct {
        const char* what;
        CAmount rolling_minimum;
        CAmount relay_minimum;
    } floors[]{{"rolling minimum", 60'000, 1'000}, {"relay minimum", 0, 50'000}, {"both", 45'000, 55'000}};
    // Each round replaces the node's pool by a new one, so no minimum carries over from the round
    // before.
    for (const auto& f : floors) {
        SCOPED_TRACE(f.what);
        kernel::MemPoolOptions opts;
        opts.min_relay_fee_rate = CFeeRate{f.relay_minimum};
        bilingual_str error;
        m_server->Node().mempool = std::make_unique<CTxMemPool>(std::move(opts), error);
        // Raising the rolling minimum requires the pool's own lock. It is released at the end of
        // this block, before the request is sent.
        if (f.rolling_minimum != 0) {
            LOCK(m_server->Node().mempool->cs);
            m_server->Node().mempool->RaiseRollingMinFee(CFeeRate{f.rolling_minimum});
        }
        expect_rate("economical", false, std::max(f.rolling_minimum, f.relay_minimum));
    }
    m_server->Node().mempool.reset();
    // The fixture's node outlives `dir`, so the estimator that was given a path in that directory
    // is dropped here.
    m_server->Node().fee_estimator.reset();
}

// Starts without a pool to show the order of the checks, then adds one transaction and reads it
// back through each endpoint.
TEST_F(RestTest, MempoolEndpoints)
{
    const std::string pool_usage{"Invalid URI format. Expected /rest/mempool/<info|info/with_fee_histogram|contents>.json"};
    const std::string tx_usage{"Invalid URI format. Expected /rest/mempool/transactions/<info|contents>.json"};
    // The kind is checked before the pool, the pool before the format.
    ExpectError(Get("/rest/mempool/other.json"), 400, pool_usage);
    ExpectError(Get("/rest/mempool/transactions.json"), 400, pool_usage);
    ExpectError(Get("/rest/mempool/transactions/other.json"), 400, tx_usage);
    // The format is wrong as well, but the missing pool is reported. The same request gets the
    // format error below, once a pool exists.
    ExpectError(Get("/rest/mempool/info.hex"), 404, "Mempool disabled or instance not found");
    ExpectError(Get("/rest/mempool/transactions/info.json"), 404, "Mempool disabled or instance not found");

    const COutPoint coin{chain.AddCoin(3 * COIN, test::TrueScript(), /*height=*/2)};
    const CTransactionRef spend{test::Spend({coin}, {2 * COIN})};
    AddToPool(spend);
    const std::string id{spend->GetHash().GetHex()};
    ExpectError(Get("/rest/mempool/info.hex"), 404, "output format not found (available: json)");
    ExpectError(Get("/rest/mempool/transactions/info.bin"), 404, "output format not found (available: json)");

    UniValue info;
    // This endpoint does not read "verbose", so a value that the contents endpoint would refuse
    // does no harm here.
    ASSERT_TRUE(info.read(Get("/rest/mempool/info.json?verbose=nonsense").body));
    EXPECT_EQ(info["size"].getValStr(), "1");
    EXPECT_FALSE(info.exists("fee_histogram"));
    UniValue with_histogram;
    ASSERT_TRUE(with_histogram.read(Get("/rest/mempool/info/with_fee_histogram.json").body));
    EXPECT_TRUE(with_histogram.exists("fee_histogram"));

    UniValue verbose;
    // Without a query the contents are verbose: an object keyed by transaction id. With
    // verbose=false they are a plain list of ids.
    ASSERT_TRUE(verbose.read(Get("/rest/mempool/contents.json").body));
    ASSERT_TRUE(verbose.isObject());
    EXPECT_TRUE(verbose.exists(id));
    EXPECT_EQ(Get("/rest/mempool/contents.json?verbose=false").body, "[\"" + id + "\"]\n");
    UniValue sequenced;
    // With the sequence requested, the list of ids moves into "txids", so the reply becomes an
    // object.
    ASSERT_TRUE(sequenced.read(Get("/rest/mempool/contents.json?verbose=false&mempool_sequence=true").body));
    EXPECT_EQ(sequenced["txids"][0].get_str(), id);
    EXPECT_TRUE(sequenced.exists("mempool_sequence"));
    // Only lower-case "true" and "false" are accepted. A parameter that is present but empty is
    // refused too and does not fall back to the default.
    for (const char* value : {"TRUE", "1", ""}) {
        ExpectError(Get(std::string{"/rest/mempool/contents.json?verbose="} + value), 400,
                    "The \"verbose\" query parameter must be either \"true\" or \"false\".");
        ExpectError(Get(std::string{"/rest/mempool/contents.json?verbose=false&mempool_sequence="} + value), 400,
                    "The \"mempool_sequence\" query parameter must be either \"true\" or \"false\".");
    }
    // "verbose" is not given and defaults to true, which cannot be combined with the sequence.
    ExpectError(Get("/rest/mempool/contents.json?mempool_sequence=true"), 400,
                "Verbose results cannot contain mempool sequence values. (hint: set \"verbose=false\")");

    UniValue listed;
    ASSERT_TRUE(listed.read(Get("/rest/mempool/transactions/info.json").body));
    ASSERT_EQ(listed["txs"].size(), 1u);
    EXPECT_EQ(listed["txs"][0]["txid"].get_str(), id);
    UniValue detailed;
    ASSERT_TRUE(detailed.read(Get("/rest/mempool/transactions/contents.json").body));
    // The contents form includes the transaction's own data, such as its inputs.
    EXPECT_TRUE(detailed["txs"][0].exists("vin"));
    UniValue none;
    // The largest 64-bit value is a valid start that lies beyond the one entry here, so the list
    // is empty and no error is raised.
    ASSERT_TRUE(none.read(Get("/rest/mempool/transactions/info.json?sequence_start=18446744073709551615").body));
    EXPECT_EQ(none["txs"].size(), 0u);
    // Negative, followed by text, and 2 to the power 64, which is one too large for the type.
    for (const char* start : {"-1", "1x", "18446744073709551616"}) {
        ExpectError(Get(std::string{"/rest/mempool/transactions/info.json?sequence_start="} + start), 400, "Parse error");
    }
    m_server->Node().mempool.reset();
}

namespace {

// The warm-up ends once per process: the node that is still warming up runs in a fresh one.
[[noreturn]] void EveryUriWaitsForTheWarmup()
{
    // Runs in a child process, where the parent sees only the exit status. Failures are therefore
    // gathered here and printed instead of using test expectations.
    bool ok{true};
    {
        const std::string status{"Loading block index…"};
        // Set before the server starts, so that the first request already finds this text.
        SetRPCWarmupStatus(status);
        LoopbackRPCServer server{{{"-rpcauth", ScopedOptions::Values{ALICE}}}, /*end_warmup=*/false};
        // A node context with no parts at all: the warm-up answer comes before anything is looked at.
        StartREST(std::any{&server.Node()});
        TestHTTPClient client{server.Port()};
        const std::string txid(64, '0');
        // Some of these are malformed, such as "/rest/tx/nonsense", or use a format the endpoint
        // refuses. They must get the same answer, which shows that the warm-up check comes before
        // any parsing.
        for (const std::string& uri : std::vector<std::string>{"/rest/tx/" + txid + ".json", "/rest/tx/nonsense", "/rest/block/notxdetails/" + txid + ".hex",
                                       "/rest/block/" + txid + ".bin", "/rest/blockfilter/basic/" + txid + ".json",
                                       "/rest/blockfilterheaders/basic/5/" + txid + ".json", "/rest/chaininfo.json",
                                       "/rest/chaininfo.hex", "/rest/mempool/transactions/info.json", "/rest/mempool/info.json",
                                       "/rest/mempool/other.json", "/rest/headers/5/" + txid + ".json", "/rest/getutxos/checkmempool.json",
                                       "/rest/spenttxouts/" + txid + ".json", "/rest/deploymentinfo/" + txid + ".json",
                                       "/rest/deploymentinfo.json", "/rest/blockhashbyheight/-1.json", "/rest/fee/economical/6.json"}) {
            const HTTPReply reply{client.Request("GET", uri)};
            if (reply.status != 503 || reply.body != "Service temporarily unavailable: " + status + "\r\n" ||
                reply.Header("content-type") != "text/plain") {
                std::fprintf(stderr, "%s: %d %s\n", uri.c_str(), reply.status, reply.body.c_str());
                ok = false;
            }
        }
        // The status text is read at each request.
        SetRPCWarmupStatus("Verifying blocks…");
        const HTTPReply later{client.Request("GET", "/rest/chaininfo.json")};
        // Joined with the earlier result, so a failure in the loop above is not lost.
        ok = ok && later.status == 503 && later.body == "Service temporarily unavailable: Verifying blocks…\r\n";
        // Once warmed up, the request reaches its endpoint (which finds no chain here).
        FinishRPCWarmup();
        const HTTPReply served{client.Request("GET", "/rest/chaininfo.json")};
        // A 500 means that the handler ran and missed its chainstate manager, while 503 would mean
        // that the warm-up check still held the request back.
        if (served.status != 500) {
            std::fprintf(stderr, "after the warm-up: %d %s\n", served.status, served.body.c_str());
            ok = false;
        }
        StopREST();
    }
    // std::exit does not destroy local objects, so the block above ends first and takes down the
    // client and the server in order.
    std::exit(ok ? 0 : 1);
}

TEST(RestWarmupDeathTest, EveryUriWaitsForTheWarmup)
{
    // The threadsafe style starts the test program anew for the child, so the warm-up is not yet
    // over there, whatever tests ran before in this process. The default style would fork this
    // process with its current state.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Exit status 0 is what the function returns when no check failed. The empty pattern accepts
    // whatever the child wrote to stderr.
    EXPECT_EXIT(EveryUriWaitsForTheWarmup(), ::testing::ExitedWithCode(0), "");
}

} // namespace
