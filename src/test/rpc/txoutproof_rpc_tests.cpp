// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Proofs come from test/models/txoutproof_model.py (the BIP 37 tree model, an 80-byte header and a
// coinbase without witness commitment).

#include <rpc/register.h>
#include <rpc/request.h>
#include <rpc/server.h>
#include <test/rpc/rpc_test_util.h>

#include <univalue.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>

namespace {

// Runs one method from a table shared by the tests here and gives its outcome as text: "ok:" and
// the JSON result, or the error object. No node context is handed over, so a command that gets as
// far as needing the node ends with error -32603. The tests read that error as a sign of how far a
// call went.
std::string Call(const std::string& method, const std::string& params)
{
    static CRPCCommandTable table;
    static std::once_flag once;
    // The table lives as long as the process, so the commands are registered on the first call
    // only.
    std::call_once(once, [] { RegisterTxoutProofRPCs(table); });
    return RunTableMethod(table, method, params);
}

const std::string PLAIN{"010000000000000000000000000000000000000000000000000000000000000000000000dbafdc55cb49764762d29128b60a77859ff483b0b9bae43af5a6bd8f8e06655b00f15365ffff7f2007000000030000000332780df83039267b0edb8b6e20567f587e942e1991cf92a2a1f17dbe5c31e21767abdd721024f0ff4e0b3f4c2fc13bc5bad42d0b7851d456d88d203d15aaa4509cbf507dc1b9ff6a693e38fb450d68cb68e670912e5e244eeecc31933c622878010b"};
// Differs from PLAIN only in the header's merkle root, so the root computed from the hashes cannot
// match it.
const std::string WRONG_ROOT{"010000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000f15365ffff7f2007000000030000000332780df83039267b0edb8b6e20567f587e942e1991cf92a2a1f17dbe5c31e21767abdd721024f0ff4e0b3f4c2fc13bc5bad42d0b7851d456d88d203d15aaa4509cbf507dc1b9ff6a693e38fb450d68cb68e670912e5e244eeecc31933c622878010b"};
const std::string WITNESS{"ffffffff010000000000000000000000000000000000000000000000000000000000000000000000dbafdc55cb49764762d29128b60a77859ff483b0b9bae43af5a6bd8f8e06655b00f15365ffff7f2007000000030000000332780df83039267b0edb8b6e20567f587e942e1991cf92a2a1f17dbe5c31e21767abdd721024f0ff4e0b3f4c2fc13bc5bad42d0b7851d456d88d203d15aaa4509cbf507dc1b9ff6a693e38fb450d68cb68e670912e5e244eeecc31933c622878010f01000000010000000000000000000000000000000000000000000000000000000000000000ffffffff025100ffffffff01000000000000000001510000000000"};
// Differs from WITNESS in one byte of tree flags: the coinbase is still carried, but the tree no
// longer marks it as a matched leaf.
const std::string WITNESS_COINBASE_UNMATCHED{"ffffffff010000000000000000000000000000000000000000000000000000000000000000000000dbafdc55cb49764762d29128b60a77859ff483b0b9bae43af5a6bd8f8e06655b00f15365ffff7f2007000000030000000332780df83039267b0edb8b6e20567f587e942e1991cf92a2a1f17dbe5c31e21767abdd721024f0ff4e0b3f4c2fc13bc5bad42d0b7851d456d88d203d15aaa4509cbf507dc1b9ff6a693e38fb450d68cb68e670912e5e244eeecc31933c622878010b01000000010000000000000000000000000000000000000000000000000000000000000000ffffffff025100ffffffff01000000000000000001510000000000"};

} // namespace

// A proof that checks out goes on to the chain lookup, which needs the node; one that does not is
// answered with an empty reply before that.
TEST(TxoutProofRpc, VerifyLayouts)
{
    // Getting this error means that the proof itself passed, since a failed one is answered
    // earlier.
    const std::string needs_node{Error(-32603, "Node context not found")};
    EXPECT_EQ(Call("verifytxoutproof", "[\"" + PLAIN + "\"]"), needs_node);
    // A failed check is a normal result and not an error: an empty array in the plain form, an
    // empty object with verify_witness.
    EXPECT_EQ(Call("verifytxoutproof", "[\"" + WRONG_ROOT + "\"]"), "ok:[]");
    EXPECT_EQ(Call("verifytxoutproof", "[\"" + WITNESS + "\",{\"verify_witness\":true}]"), needs_node);
    EXPECT_EQ(Call("verifytxoutproof", "[\"" + WITNESS_COINBASE_UNMATCHED + "\",{\"verify_witness\":true}]"), "ok:{}");
    // Bytes after the proof are ignored.
    EXPECT_EQ(Call("verifytxoutproof", "[\"" + WRONG_ROOT + "00ff\"]"), "ok:[]");
}

TEST(TxoutProofRpc, VerifyRefusesBadInput)
{
    // Ten characters reach just past the code, so the wording of the message is left open.
    EXPECT_EQ(Call("verifytxoutproof", "[\"zz\"]").substr(0, 10), "{\"code\":-8");
    // 100 hex digits are 50 bytes, so the data ends inside the 80-byte header.
    const std::string short_proof{Call("verifytxoutproof", "[\"" + PLAIN.substr(0, 100) + "\"]")};
    // Searching back from position 0 can match only at the very start, so whatever follows this
    // text in the message is not compared.
    EXPECT_EQ(short_proof.rfind(R"({"code":-1,"message":"DataStream::read(): end of data)", 0), 0u) << short_proof;
    EXPECT_EQ(Call("verifytxoutproof", "[\"" + WITNESS + "\",{\"verify_witness\":1}]").substr(0, 10), "{\"code\":-3");
    // A forged hash count fails at the end of the data instead of reserving its size.
    const std::string forged{PLAIN.substr(0, 168) + "feffffff0f"};
    // The 168 digits kept are 84 bytes: the header and the 4-byte transaction count. The hash
    // count comes next, where fe announces a 4-byte little-endian number, here 0x0fffffff or
    // 268435455. At 32 bytes a hash that would be about 8 GiB.
    EXPECT_EQ(Call("verifytxoutproof", "[\"" + forged + "\"]").substr(0, 10), "{\"code\":-1");
}

TEST(TxoutProofRpc, GetRefusesBadTxids)
{
    const std::string txid{"50a4aa153d208dd856d451780b2dd4bac53bc12f4c3f0b4efff0241072ddab67"};
    EXPECT_EQ(Call("gettxoutproof", "[[]]"), Error(-8, "Parameter 'txids' cannot be empty"));
    // The repeated txid is reported although no node is there, so duplicates are found before any
    // block is looked up.
    EXPECT_EQ(Call("gettxoutproof", "[[\"" + txid + "\",\"" + txid + "\"]]"),
              Error(-8, "Invalid parameter, duplicated txid: " + txid));
    EXPECT_EQ(Call("gettxoutproof", "[[\"abc\"]]").substr(0, 10), "{\"code\":-8");
    EXPECT_EQ(Call("gettxoutproof", "[[5]]").substr(0, 10), "{\"code\":-3");
    EXPECT_EQ(Call("gettxoutproof", "[[\"" + txid + "\"],null,{\"prove_witness\":\"x\"}]").substr(0, 10), "{\"code\":-3");
    // With well-formed arguments the same txid is stopped only by the absent node.
    EXPECT_EQ(Call("gettxoutproof", "[[\"" + txid + "\"]]"), Error(-32603, "Node context not found"));
}
