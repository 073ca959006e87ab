// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <chainparams.h>
#include <crypto/hex_base.h>
#include <node/context.h>
#include <primitives/transaction.h>
#include <psbt.h>
#include <rpc/rawtransaction.h>
#include <rpc/register.h>
#include <rpc/server.h>
#include <script/script.h>
#include <streams.h>
#include <test/lib/scoped_chain.h>
#include <tinyformat.h>
#include <test/lib/chain_builder.h>
#include <test/lib/scoped_options.h>
#include <test/lib/scratch_dir.h>
#include <test/rpc/rpc_test_util.h>
#include <util/chaintype.h>
#include <util/strencodings.h>
#include <validation.h>

#include <univalue.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace {

// Runs the raw transaction, PSBT and signer commands through a command table, as a caller would,
// and compares the text of their answers. Parameters are written as JSON array text; an answer is
// "ok:" and the JSON result, or the error as JSON, so tests cut the first three characters before
// parsing a result. One fixture has the table alone, the other adds a regtest chain and passes its
// node context to the commands. PSBTs are mostly built in memory, sent as base64 and decoded again
// where the answer is itself a PSBT. Transactions that need no real coin spend the made-up
// outpoint with hash one.
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::vector<unsigned char> Bytes(const std::string& hex) { return HexToBytes(hex); }

PartiallySignedTransaction DecodePsbtText(const std::string& outcome)
{
    // "ok:" and the quoted base64 text.
    EXPECT_EQ(outcome.substr(0, 4), "ok:\"") << outcome;
    PartiallySignedTransaction psbt;
    std::string error;
    // Four characters are cut in front and the closing quote behind: for `ok:"abcd"`, nine
    // characters long, the four from position 4 remain.
    EXPECT_TRUE(DecodePsbtBase64(psbt, outcome.substr(4, outcome.size() - 5), error)) << error;
    return psbt;
}

/** The raw transaction and signer commands without a node. */
class RawTransactionRpcTest : public ::testing::Test
{
protected:
    // The test framework makes a new fixture for every test, so each one registers the commands in
    // its own table and shares nothing with the others.
    RawTransactionRpcTest()
    {
        RegisterRawTransactionRPCs(m_table);
        RegisterSignerRPCs(m_table);
    }
    // The context is what commands use to reach the node. Left empty, commands that need a node
    // answer with an error, and those that work on their arguments alone do not notice.
    std::string Call(const std::string& method, const std::string& params, std::any context = {})
    {
        return RunTableMethod(m_table, method, params, std::move(context));
    }
    CRPCCommandTable m_table;
};

/** A regtest chain in a node context (no memory pool); the main network is selected again after. */
class RawTransactionChainTest : public RawTransactionRpcTest
{
protected:
    // As a member this is set up before the constructor body runs and undone after the destructor
    // body has finished. So regtest is already selected when the chain is built and still selected
    // while it is taken down.
    const ScopedChain m_selected_chain{ChainKind::REGTEST};
    RawTransactionChainTest()
    {
        m_chain = std::make_unique<test::ChainBuilder>();
        // The builder owns the chain manager. The node context gets the same pointer in an owning
        // field because the commands look for it there, so for a while two owners refer to one
        // object.
        m_node.chainman.reset(&m_chain->Chainman());
    }
    // The context has to let go of the chain manager before the builder is destroyed. If it kept
    // the pointer, the manager would be deleted twice.
    ~RawTransactionChainTest() override
    {
        (void)m_node.chainman.release();
        m_chain.reset();
    }
    // What is passed is a pointer to the context, not a copy, so commands see the chain manager
    // set in the constructor.
    std::string CallNode(const std::string& method, const std::string& params) { return Call(method, params, &m_node); }

    /** A transaction spending a fresh OP_1 coin of `value` to one OP_1 output of `value - fee`. */
    CTransactionRef Spend(CAmount value, CAmount fee)
    {
        // OP_1 leaves a true value by itself, so the coin can be spent with an empty script and no
        // signature or key is needed.
        const CScript op_true{CScript() << OP_1};
        CMutableTransaction mtx;
        mtx.vin.emplace_back(m_chain->AddCoin(value, op_true), CScript{}, CTxIn::SEQUENCE_FINAL);
        mtx.vout.emplace_back(value - fee, op_true);
        return MakeTransactionRef(std::move(mtx));
    }

    std::unique_ptr<test::ChainBuilder> m_chain;
    node::NodeContext m_node;
};

} // namespace

TEST_F(RawTransactionRpcTest, TableOrder)
{
    // Each of these names is looked up in the listing; their positions in it are not compared.
    const std::vector<std::string> expected{
        "getrawtransaction", "createrawtransaction", "decoderawtransaction", "decodescript", "combinerawtransaction",
        "signrawtransactionwithkey", "decodepsbt", "combinepsbt", "finalizepsbt", "createpsbt", "converttopsbt",
        "utxoupdatepsbt", "descriptorprocesspsbt", "joinpsbts", "analyzepsbt"};
    const std::vector<std::string> listed{m_table.ListCommandNames()};
    for (const std::string& name : expected) {
        EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end()) << name;
    }
    EXPECT_NE(std::find(listed.begin(), listed.end(), "enumeratesigners"), listed.end());

    // Too many arguments answer each command's help text, which must therefore render.
    for (const std::string& name : expected) {
        // Nine arguments are more than any of these commands takes. The answer has code -1 and a
        // message starting with the command's name and a space, which is how the help text begins.
        const std::string outcome{Call(name, "[1,2,3,4,5,6,7,8,9]")};
        EXPECT_EQ(outcome.rfind(R"({"code":-1,"message":")" + name + " ", 0), 0U) << outcome.substr(0, 200);
        EXPECT_NE(outcome.find("Examples:"), std::string::npos) << name;
    }
}

TEST_F(RawTransactionRpcTest, WriteTransactionForms)
{
    CMutableTransaction tx;
    tx.version = 2;
    // The four bytes differ from each other, so a wrong byte order shows up: the lock time is
    // written lowest byte first, as 04030201.
    tx.nLockTime = 0x01020304;
    tx.vin.emplace_back(COutPoint{Txid::FromUint256(uint256::ONE), 7}, CScript() << OP_1, 0xfffffffe);
    tx.vout.emplace_back(5, CScript() << OP_1);
    // The lines are the version, the input count and input, the output count and output, and the
    // lock time. The hash with value one starts with 01 because it is stored lowest byte first,
    // and 0151 is a script length of one and OP_1.
    const std::string legacy{"02000000"
                             "01" "0100000000000000000000000000000000000000000000000000000000000000" "07000000" "0151" "feffffff"
                             "01" "0500000000000000" "0151"
                             "04030201"};
    // The flag only permits the witness form. Whether it is used also depends on the transaction,
    // as the two checks below show.
    const auto written = [&](bool with_witness) {
        DataStream s;
        WriteTransaction(s, tx, with_witness);
        return HexStrOf(std::span<const std::byte>{s.data(), s.size()});
    };
    // Empty witness stacks give the legacy form even where the witness form is allowed.
    EXPECT_EQ(written(true), legacy);
    EXPECT_EQ(written(false), legacy);
    // The second stack item is empty on purpose: it must still be written, as a zero length.
    tx.vin[0].scriptWitness.stack = {{0xab}, {}};
    EXPECT_EQ(written(false), legacy);
    // Without the first eight and last eight digits, which are version and lock time, the legacy
    // text leaves the inputs and outputs. The marker and flag 0001 go before them and the witness
    // after them: two items, one byte ab, then an empty one.
    EXPECT_EQ(written(true), "02000000" "0001" + legacy.substr(8, legacy.size() - 16) + "02" "01ab" "00" "04030201");

    DataStream s;
    WriteTransactionInputs(s, tx.vin);
    // The 86 digits are 43 bytes: the count, 32 bytes of hash, 4 of index, 2 of script and 4 of
    // sequence. The witness set above is not part of it.
    EXPECT_EQ(HexStrOf(std::span<const std::byte>{s.data(), s.size()}), legacy.substr(8, 86));
}

TEST_F(RawTransactionRpcTest, DecodePsbtRenderings)
{
    CMutableTransaction tx;
    tx.vin.emplace_back(COutPoint{Txid::FromUint256(uint256::ONE), 0});
    tx.vout.emplace_back(40'000, CScript() << OP_1);
    PartiallySignedTransaction psbt{tx};
    const std::string g{"0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"};
    const CPubKey pubkey{Bytes(g)};
    KeyOrigin origin;
    origin.master_fingerprint = {0xd3, 0x4d, 0xb3, 0x3f};
    // The top bit marks a hardened step and is shown as h, so this path reads m/84h/0h/0h/0/5.
    origin.path = {84 | 0x80000000U, 0x80000000U, 0x80000000U, 0, 5};
    PSBTInputData& in{psbt.inputs[0]};
    CScript witness_key_hash;
    witness_key_hash << OP_0;
    witness_key_hash.PushData(std::vector<unsigned char>(20, 0x11));
    // The spent output is worth 50000 and the new one 40000, which gives the fee of 0.00010000
    // expected below.
    in.witness_utxo = CTxOut{50'000, witness_key_hash};
    in.bip32_derivs.emplace(pubkey, origin);
    // 0x81 is the ALL type, 1, with the ANYONECANPAY bit, 0x80.
    in.sighash = 0x81;
    in.sha256_preimages.emplace(uint256::ONE, std::vector<unsigned char>{0x61});
    Blob160 ripemd;
    // Setting the last byte alone makes the order visible: the text must end in 02, whereas
    // reversed it would start with it.
    ripemd.data()[19] = 0x02;
    in.ripemd160_preimages.emplace(ripemd, std::vector<unsigned char>{0x62});
    in.taproot_merkle_root = uint256::ONE;
    // Two leaves at depth 1 make a complete tree. The leaf version 0xc0 is printed in decimal, as
    // 192.
    psbt.outputs[0].taproot_tree.emplace_back(1, 0xc0, std::vector<unsigned char>{0x51});
    psbt.outputs[0].taproot_tree.emplace_back(1, 0xc0, std::vector<unsigned char>{0x52});

    const std::string outcome{Call("decodepsbt", "[" + Quoted(EncodePsbtBase64(psbt)) + "]")};
    ASSERT_EQ(outcome.substr(0, 3), "ok:") << outcome;
    const UniValue r{Json(outcome.substr(3))};
    // The order of the keys is compared too, so moving a field in the answer fails the test even
    // if its content is unchanged.
    EXPECT_EQ(r.getKeys(), (std::vector<std::string>{"tx", "global_xpubs", "psbt_version", "proprietary", "unknown",
                                                     "inputs", "outputs", "fee"}));
    EXPECT_EQ(r["global_xpubs"].write(), "[]");
    EXPECT_EQ(r["psbt_version"].write(), "0");
    EXPECT_EQ(r["unknown"].write(), "{}");
    EXPECT_EQ(r["fee"].write(), "0.00010000");
    const UniValue& input{r["inputs"][0]};
    EXPECT_EQ(input.getKeys(), (std::vector<std::string>{"witness_utxo", "sighash", "bip32_derivs", "ripemd160_preimages",
                                                         "sha256_preimages", "taproot_merkle_root"}));
    EXPECT_EQ(input["sighash"].get_str(), "ALL|ANYONECANPAY");
    EXPECT_EQ(input["bip32_derivs"].write(),
              "[{\"pubkey\":\"" + g + "\",\"master_fingerprint\":\"d34db33f\",\"path\":\"m/84h/0h/0h/0/5\"}]");
    // Hashes in stored byte order, not reversed like transaction ids.
    EXPECT_EQ(input["sha256_preimages"].write(),
              "{\"0100000000000000000000000000000000000000000000000000000000000000\":\"61\"}");
    EXPECT_EQ(input["ripemd160_preimages"].write(), "{\"0000000000000000000000000000000000000002\":\"62\"}");
    EXPECT_EQ(input["taproot_merkle_root"].get_str(), "0100000000000000000000000000000000000000000000000000000000000000");
    EXPECT_EQ(input["witness_utxo"]["amount"].write(), "0.00050000");
    EXPECT_EQ(r["outputs"][0].write(), "{\"taproot_tree\":[{\"depth\":1,\"leaf_ver\":192,\"script\":\"51\"},"
                                       "{\"depth\":1,\"leaf_ver\":192,\"script\":\"52\"}]}");

    // An input without its spent output leaves the fee out; a final witness shows an empty item as "".
    PartiallySignedTransaction final_psbt{tx};
    final_psbt.inputs[0].final_scriptwitness.stack = {{}, {0xcd}};
    const UniValue r2{Json(Call("decodepsbt", "[" + Quoted(EncodePsbtBase64(final_psbt)) + "]").substr(3))};
    // The value of the spent output is unknown here, so no fee can be computed and the field is
    // left out instead of being shown as zero.
    EXPECT_FALSE(r2.exists("fee"));
    EXPECT_EQ(r2["inputs"][0].write(), "{\"final_scriptwitness\":[\"\",\"cd\"]}");
    // The sighash is changed in the first PSBT, which is used again below with its other fields as
    // they were.
    psbt.inputs[0].sighash = 0x21;
    EXPECT_EQ(Json(Call("decodepsbt", "[" + Quoted(EncodePsbtBase64(psbt)) + "]").substr(3))["inputs"][0]["sighash"].get_str(),
              "ALL|UNIFIED");

    EXPECT_EQ(Call("decodepsbt", "[\"not base64!\"]"), Error(-22, "TX decode failed invalid base64"));
    // The base64 is fine, but the fourth letter differs from the magic bytes psbt, so this fails
    // in the PSBT reader and not in the base64 decoder.
    EXPECT_EQ(Call("decodepsbt", "[\"" + Base64Encode(std::string_view{"psbu\xff"}) + "\"]"),
              Error(-22, "TX decode failed Invalid PSBT magic bytes: iostream error"));
    DataStream extra;
    psbt.Serialize(extra);
    // One more byte after a complete PSBT must be an error, not ignored.
    extra << uint8_t{0};
    EXPECT_EQ(Call("decodepsbt", "[\"" +
                                     Base64Encode(std::span<const unsigned char>{
                                         reinterpret_cast<const unsigned char*>(extra.data()), extra.size()}) +
                                     "\"]"),
              Error(-22, "TX decode failed extra data after PSBT"));
}

TEST_F(RawTransactionRpcTest, JoinPsbtsVersionAndLockTime)
{
    // The number n is used as the index of the spent outpoint and as the amount of the output, so
    // PSBTs made with different n have no input in common.
    const auto psbt_of = [](uint32_t version, uint32_t locktime, uint32_t n) {
        CMutableTransaction tx;
        tx.version = version;
        tx.nLockTime = locktime;
        tx.vin.emplace_back(COutPoint{Txid::FromUint256(uint256::ONE), n});
        tx.vout.emplace_back(n, CScript() << OP_1);
        return EncodePsbtBase64(PartiallySignedTransaction{tx});
    };
    struct Case {
        uint32_t v1, l1, v2, l2, version, locktime;
    };
    // The joined transaction takes the highest version, but at least 1, and the lowest lock time.
    // Versions 1 and 2 give 2 and lock times 0 and 500000 give 0; two versions of 0 still give 1.
    // The last case has the highest possible lock time on both sides, which must come through
    // unchanged.
    for (const Case& c : {Case{1, 0, 2, 500000, 2, 0}, Case{0, 7, 0, 9, 1, 7}, Case{3, 0xffffffff, 1, 0xffffffff, 3, 0xffffffff}}) {
        const PartiallySignedTransaction joined{
            DecodePsbtText(Call("joinpsbts", "[[" + Quoted(psbt_of(c.v1, c.l1, 0)) + "," + Quoted(psbt_of(c.v2, c.l2, 1)) + "]]"))};
        ASSERT_TRUE(joined.tx);
        EXPECT_EQ(static_cast<uint32_t>(joined.tx->version), c.version);
        EXPECT_EQ(joined.tx->nLockTime, c.locktime);
        EXPECT_EQ(joined.tx->vin.size(), 2U);
        EXPECT_EQ(joined.tx->vout.size(), 2U);
    }
    EXPECT_EQ(Call("joinpsbts", "[[" + Quoted(psbt_of(1, 0, 0)) + "]]"),
              Error(-8, "At least two PSBTs are required to join PSBTs."));
    // Both PSBTs spend index 4 of the same transaction, and the error names that outpoint.
    EXPECT_EQ(Call("joinpsbts", "[[" + Quoted(psbt_of(1, 0, 4)) + "," + Quoted(psbt_of(2, 0, 4)) + "]]"),
              Error(-8, "Input " + uint256::ONE.ToString() + ":4 exists in multiple PSBTs"));
    // The first entry is a good PSBT, so one bad entry is enough to fail the whole call.
    EXPECT_EQ(Call("joinpsbts", "[[" + Quoted(psbt_of(1, 0, 0)) + ",\"YWJjZGU=\"]]"),
              Error(-22, "TX decode failed Invalid PSBT magic bytes: iostream error"));
}

TEST_F(RawTransactionRpcTest, JoinPsbtsManyInputs)
{
    struct In {
        uint32_t n, sequence;
    };
    const auto psbt_of = [](const std::vector<In>& ins) {
        CMutableTransaction tx;
        for (const In& in : ins) tx.vin.emplace_back(COutPoint{Txid::FromUint256(uint256::ONE), in.n}, CScript{}, in.sequence);
        tx.vout.emplace_back(1, CScript() << OP_1);
        return EncodePsbtBase64(PartiallySignedTransaction{tx});
    };
    // The end is not included: range(0, 4000) gives the indexes 0 to 3999, and range(4000, 8000)
    // follows without overlap.
    const auto range = [](uint32_t begin, uint32_t end) {
        std::vector<In> ins;
        for (uint32_t n{begin}; n < end; ++n) ins.push_back({n, CTxIn::SEQUENCE_FINAL});
        return ins;
    };
    // The list is taken by value, so the extra input is added to a copy.
    const auto with = [](std::vector<In> ins, In extra) {
        ins.push_back(extra);
        return ins;
    };
    const std::string duplicate_of_7000{"Input " + uint256::ONE.ToString() + ":7000 exists in multiple PSBTs"};
    // An empty error means the join works and spends outpoints 0 to inputs - 1.
    struct Case {
        std::vector<std::vector<In>> psbts;
        // For the cases that expect an error this number is not read and stands at 0.
        uint32_t inputs;
        std::string error;
    };
    // The duplicate of index 7000 is placed in different ways: within one PSBT, with the full
    // range in the second or the first, and across the second and third PSBT, where neither list
    // repeats it alone. Finding it must not depend on comparing neighbours or just the first two
    // lists.
    const std::vector<Case> cases{
        {{range(0, 4000), range(4000, 8000), range(8000, 12000)}, 12000, ""},
        {{range(0, 1), range(1, 6000)}, 6000, ""},
        {{range(0, 4000), with(range(4000, 8000), {7000, CTxIn::SEQUENCE_FINAL})}, 0, duplicate_of_7000},
        {{range(4000, 8000), with(range(0, 4000), {7000, CTxIn::SEQUENCE_FINAL})}, 0, duplicate_of_7000},
        {{range(0, 4000), range(4000, 8000), with(range(8000, 9000), {7000, CTxIn::SEQUENCE_FINAL})}, 0, duplicate_of_7000},
        // One outpoint spent twice is a duplicate whatever the sequences say.
        {{range(6999, 7001), {{7000, 0}}}, 0, duplicate_of_7000},
    };
    for (const Case& c : cases) {
        std::string params{"[["};
        for (size_t i{0}; i < c.psbts.size(); ++i) {
            if (i > 0) params += ',';
            params += Quoted(psbt_of(c.psbts[i]));
        }
        params += "]]";
        const std::string outcome{Call("joinpsbts", params)};
        if (!c.error.empty()) {
            EXPECT_EQ(outcome, Error(-8, c.error));
            // A refused join returns no PSBT, so there is nothing to decode for this case.
            continue;
        }
        const PartiallySignedTransaction joined{DecodePsbtText(outcome)};
        ASSERT_TRUE(joined.tx);
        std::vector<uint32_t> seen;
        for (const CTxIn& in : joined.tx->vin) seen.push_back(in.prevout.n);
        // Sorting makes the check independent of the order in which the join places the inputs.
        // The sorted indexes must then be exactly 0 to inputs - 1, with no gap and no repeat.
        std::sort(seen.begin(), seen.end());
        std::vector<uint32_t> wanted(c.inputs);
        std::iota(wanted.begin(), wanted.end(), 0U);
        EXPECT_EQ(seen, wanted);
        // The per-input PSBT data has to stay in step with the inputs of the transaction, one
        // entry for each.
        EXPECT_EQ(joined.inputs.size(), wanted.size());
        // Every PSBT brings one output, and they are all alike in amount and script. The count
        // shows that equal outputs are kept and not merged.
        EXPECT_EQ(joined.tx->vout.size(), c.psbts.size());
    }
}

TEST_F(RawTransactionRpcTest, CombineFinalizeConvert)
{
    CMutableTransaction tx;
    tx.vin.emplace_back(COutPoint{Txid::FromUint256(uint256::ONE), 0});
    tx.vout.emplace_back(1, CScript() << OP_1);
    const std::string plain{EncodePsbtBase64(PartiallySignedTransaction{tx})};
    // Only the amount differs, and that already makes it another transaction, so the two PSBTs
    // cannot be combined.
    CMutableTransaction other{tx};
    other.vout[0].nValue = 2;
    EXPECT_EQ(Call("combinepsbt", "[[]]"), Error(-8, "Parameter 'txs' cannot be empty"));
    EXPECT_EQ(Call("combinepsbt", "[[" + Quoted(plain) + "," + Quoted(EncodePsbtBase64(PartiallySignedTransaction{other})) + "]]"),
              Error(-8, "PSBTs not compatible (different transactions)"));
    // Unlike joining, combining accepts a single PSBT and gives it back unchanged.
    EXPECT_EQ(Call("combinepsbt", "[[" + Quoted(plain) + "]]"), "ok:" + Quoted(plain));
    // There is nothing to finalize without signatures. This is no error: the PSBT comes back as it
    // was, with complete set to false.
    EXPECT_EQ(Call("finalizepsbt", "[" + Quoted(plain) + "]"), "ok:{\"psbt\":" + Quoted(plain) + ",\"complete\":false}");

    // converttopsbt refuses signature data unless told to drop it.
    CMutableTransaction signed_tx{tx};
    signed_tx.vin[0].scriptWitness.stack = {{0x01}};
    const std::string hex{EncodeTransactionHex(CTransaction::FromMutable(signed_tx))};
    EXPECT_EQ(Call("converttopsbt", "[" + Quoted(hex) + "]"),
              Error(-22, "Inputs must not have scriptSigs and scriptWitnesses"));
    // With the witness dropped the transaction equals the unsigned one, so the result is the same
    // text as the PSBT built from it.
    EXPECT_EQ(Call("converttopsbt", "[" + Quoted(hex) + ",true]"), "ok:" + Quoted(plain));
    EXPECT_EQ(Call("converttopsbt", "[\"0\"]"), Error(-22, "TX decode failed"));
}

TEST_F(RawTransactionRpcTest, AnalyzePsbtOfBlankPsbt)
{
    CMutableTransaction tx;
    tx.vin.emplace_back(COutPoint{Txid::FromUint256(uint256::ONE), 0});
    tx.vout.emplace_back(1, CScript() << OP_1);
    // The spent output is unknown, so the next step is to supply it, for the input and for the
    // PSBT as a whole. No fee or size estimate appears.
    EXPECT_EQ(Call("analyzepsbt", "[" + Quoted(EncodePsbtBase64(PartiallySignedTransaction{tx})) + "]"),
              "ok:{\"inputs\":[{\"has_utxo\":false,\"is_final\":false,\"next\":\"updater\"}],\"next\":\"updater\"}");
    PartiallySignedTransaction bad{tx};
    // The value is one above the money limit. The command still succeeds and reports the problem
    // in its result, sends the PSBT back to the creator role and leaves out the list of inputs.
    bad.inputs[0].witness_utxo = CTxOut(MAX_MONEY + 1, CScript() << OP_1);
    EXPECT_EQ(Call("analyzepsbt", "[" + Quoted(EncodePsbtBase64(bad)) + "]"),
              "ok:{\"next\":\"creator\",\"error\":\"PSBT is not valid. Input 0 has invalid value\"}");
}

TEST_F(RawTransactionRpcTest, UpdatingWithoutPoolOrChainIsAnError)
{
    CMutableTransaction tx;
    tx.vin.emplace_back(COutPoint{Txid::FromUint256(uint256::ONE), 0});
    tx.vout.emplace_back(1, CScript() << OP_1);
    const std::string psbt{Quoted(EncodePsbtBase64(PartiallySignedTransaction{tx}))};
    // This context exists but has no chain manager. The last check passes no context at all, which
    // is a different error with the same code.
    node::NodeContext empty;
    EXPECT_EQ(Call("utxoupdatepsbt", "[" + psbt + "]", &empty), Error(-32603, "Node chainman not found"));
    EXPECT_EQ(Call("descriptorprocesspsbt", "[" + psbt + ",[]]", &empty), Error(-32603, "Node chainman not found"));
    EXPECT_EQ(Call("utxoupdatepsbt", "[" + psbt + "]"), Error(-32603, "Node context not found"));
}

// The fixture provides the chain manager, so the commands get past the check tested before and
// stop at the absent memory pool, with code -33.
TEST_F(RawTransactionChainTest, UpdatingWithoutPoolIsAnError)
{
    CMutableTransaction tx;
    tx.vin.emplace_back(COutPoint{Txid::FromUint256(uint256::ONE), 0});
    tx.vout.emplace_back(1, CScript() << OP_1);
    const std::string psbt{Quoted(EncodePsbtBase64(PartiallySignedTransaction{tx}))};
    EXPECT_EQ(CallNode("utxoupdatepsbt", "[" + psbt + "]"), Error(-33, "Mempool disabled or instance not found"));
    EXPECT_EQ(CallNode("descriptorprocesspsbt", "[" + psbt + ",[]]"), Error(-33, "Mempool disabled or instance not found"));
}

TEST_F(RawTransactionChainTest, GetRawTransactionFromBlocks)
{
    const CTransactionRef spend{Spend(50'000, 1'000)};
    BlockValidationState state;
    // The block is built on the tip and connected, so the transaction is in the active chain and
    // has one confirmation.
    CBlockIndex* connected{m_chain->Extend(m_chain->MakeBlock(*m_chain->Tip(), {spend}), state)};
    ASSERT_NE(connected, nullptr) << state.ToString();
    const std::string txid{Quoted(spend->GetHash().GetHex())};
    const std::string hash{Quoted(connected->GetBlockHash().GetHex())};

    // Verbosity 2 adds the spent outputs and the fee. The input was worth 50000 and the output is
    // worth 49000, which gives 0.00001000.
    const UniValue two{Json(CallNode("getrawtransaction", "[" + txid + ",2," + hash + "]").substr(3))};
    EXPECT_EQ(two["in_active_chain"].write(), "true");
    EXPECT_EQ(two["fee"].write(), "0.00001000");
    EXPECT_EQ(two["vin"][0]["prevout"]["value"].write(), "0.00050000");
    EXPECT_EQ(two["confirmations"].write(), "1");

    // A sibling block accepted and stored but never connected: verbosity 2 answers as verbosity 1.
    const CTransactionRef side_spend{Spend(60'000, 2'000)};
    // The block shares its parent with the connected one. It has the same height, so it does not
    // replace it and stays outside the active chain.
    CBlockIndex* side{m_chain->Accept(m_chain->MakeBlock(*connected->pprev, {side_spend}), state)};
    ASSERT_NE(side, nullptr) << state.ToString();
    const auto side_args = [&](int verbosity) {
        return "[" + Quoted(side_spend->GetHash().GetHex()) + "," + std::to_string(verbosity) + "," +
               Quoted(side->GetBlockHash().GetHex()) + "]";
    };
    const std::string one{CallNode("getrawtransaction", side_args(1))};
    // A failed call is caught here, before its text is used as the expected answer for verbosity 2
    // and parsed as JSON.
    ASSERT_EQ(one.substr(0, 3), "ok:") << one;
    EXPECT_EQ(CallNode("getrawtransaction", side_args(2)), one);
    const UniValue side_answer{Json(one.substr(3))};
    EXPECT_EQ(side_answer["in_active_chain"].write(), "false");
    EXPECT_EQ(side_answer["confirmations"].write(), "0");
    EXPECT_FALSE(side_answer.exists("time"));

    // Not found: without a transaction index, and in a block that lacks it; the genesis coinbase.
    EXPECT_EQ(CallNode("getrawtransaction", "[" + txid + "]"),
              Error(-5, "No such mempool transaction. Use -txindex or provide a block hash to enable blockchain "
                        "transaction queries. Use gettransaction for wallet transactions."));
    // The block is known but holds the other transaction. Naming a block limits the search to it,
    // so the one connected elsewhere is not found.
    EXPECT_EQ(CallNode("getrawtransaction", "[" + txid + ",0," + Quoted(side->GetBlockHash().GetHex()) + "]"),
              Error(-5, "No such transaction found in the provided block. Use gettransaction for wallet transactions."));
    // The genesis coinbase has its own answer, which comes before any search and so differs from
    // the plain not-found error above.
    const std::string genesis_coinbase{m_chain->Params().GenesisBlock().vtx[0]->GetHash().GetHex()};
    EXPECT_EQ(CallNode("getrawtransaction", "[" + Quoted(genesis_coinbase) + "]"),
              Error(-5, "The genesis block coinbase is not considered an ordinary transaction and cannot be retrieved"));
}

TEST_F(RawTransactionRpcTest, EnumerateSigners)
{
    // No signer command is configured yet, so this has to run before the options are set below.
    EXPECT_EQ(Call("enumeratesigners", "[]"), Error(-1, "Error: restart vessarod with -signer=<cmd>"));
    const ScratchDir dir{"enumeratesigners"};
    // A signer program printing the given answer: the command text of -signer.
    const auto signer = [&](const std::string& name, const std::string& answer, int status) {
        const fs::path path{dir / PathFromUtf8String(name)};
        // The stream is a temporary and closes at the end of this statement, so the file is fully
        // written before the command is run.
        std::ofstream{path} << "import sys\nassert sys.argv[1] == 'enumerate'\nprint('" << answer << "')\nsys.exit("
                            << status << ")\n";
        return "python3 " + PathToUtf8String(path);
    };
    const auto with_signer = [&](const std::string& command) {
        // The option holds only while this call runs and is undone when the function returns, so
        // one signer cannot leak into the next check.
        const ScopedOptions options{{{"-signer", ScopedOptions::Values{command}}}};
        return Call("enumeratesigners", "[]");
    };
    // The model is returned under the key name, and a signer that states no model gets an empty
    // name.
    EXPECT_EQ(with_signer(signer("two.py", R"([{"fingerprint":"00000001","model":"one"},{"fingerprint":"00000002"}])", 0)),
              R"(ok:{"signers":[{"fingerprint":"00000001","name":"one"},{"fingerprint":"00000002","name":""}]})");
    // A repeated fingerprint ends the list.
    EXPECT_EQ(with_signer(signer("dup.py", R"([{"fingerprint":"00000001","model":"a"},{"fingerprint":"00000001","model":"b"},)"
                                           R"({"fingerprint":"00000003"}])", 0)),
              R"(ok:{"signers":[{"fingerprint":"00000001","name":"a"}]})");
    EXPECT_EQ(with_signer(signer("empty.py", "[]", 0)), R"(ok:{"signers":[]})");
    const std::string object{signer("object.py", R"({"fingerprint":"00000001"})", 0)};
    EXPECT_EQ(with_signer(object), Error(-1, "'" + object + "' received invalid response, expected array of signers"));
    // The printed answer is a valid empty list, but the exit status 3 makes the call fail all the
    // same. Only the start of the message is compared, as the rest depends on the system.
    const std::string outcome{with_signer(signer("fails.py", "[]", 3))};
    EXPECT_EQ(outcome.rfind(R"({"code":-1,"message":"RunCommandParseJSON error: process()", 0), 0U) << outcome;
}

TEST_F(RawTransactionRpcTest, CreateRawTransactionDataPushes)
{
    // A data output is OP_RETURN and one minimal push: a length byte up to 75, OP_PUSHDATA1 above.
    for (const auto& [size, prefix] : std::vector<std::pair<int, std::string>>{{75, "4b"}, {76, "4c4c"}, {80, "4c50"}}) {
        const std::string data(2 * size, 'a');
        const std::string script{"6a" + prefix + data};
        const std::string outcome{Call("createrawtransaction", "[[],[{\"data\":\"" + data + "\"}]]")};
        // The transaction has no inputs and one output of amount zero. The script length is half
        // the number of hex digits, 77 bytes for 75 bytes of data, and fits in one byte for all
        // three sizes.
        const std::string expected{"02000000" "00" "01" "0000000000000000" + HexStrOf(std::vector<unsigned char>{
                                       static_cast<unsigned char>(script.size() / 2)}) + script + "00000000"};
        EXPECT_EQ(outcome, "ok:" + Quoted(expected)) << size;
    }
}

TEST_F(RawTransactionRpcTest, DecodeScriptWrapping)
{
    const std::string key{"0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"};
    // 4d is a push with a two-byte length, lowest byte first, so 0902 means 0x0209, which is 521,
    // one byte over the largest allowed stack element.
    const std::string push_521{"4d0902" + std::string(2 * 521, '0')};
    struct Case {
        std::string hex;
        std::string type;
        bool p2sh;
        bool segwit;
    };
    // The flags tell whether the answer offers the script wrapped as P2SH and as a witness script.
    // Version 0 witness outputs can be nested in P2SH but not wrapped in a witness again, and
    // script hash, taproot, anchor, unknown witness and data outputs get neither. The rest probe
    // limits: 10000 bytes may be wrapped and 10001 may not, opcode b9 may and ba may not, and a
    // single 50, 62 or 7e is enough to rule it out.
    const std::vector<Case> cases{
        {"", "nonstandard", true, true},
        {"21" + key + "ac", "pubkey", true, true},
        {"0014" + std::string(40, '1'), "witness_v0_keyhash", true, false},
        {"0020" + std::string(64, '1'), "witness_v0_scripthash", true, false},
        {"a914" + std::string(40, '1') + "87", "scripthash", false, false},
        {"5120" + std::string(64, '1'), "witness_v1_taproot", false, false},
        {"51024e73", "anchor", false, false},
        {"5202" + std::string(4, '1'), "witness_unknown", false, false},
        {"6a0100", "nulldata", false, false},
        {std::string(2 * 10'001, '5') + "", "nonstandard", false, false},
        {std::string(2 * 10'000, '0'), "nonstandard", true, true},
        {push_521, "nonstandard", false, false},
        {"50", "nonstandard", false, false},
        {"62", "nonstandard", false, false},
        {"7e", "nonstandard", false, false},
        {"ba", "nonstandard", false, false},
        {"b9", "nonstandard", true, true},
    };
    for (const Case& c : cases) {
        // Some of these scripts are 20000 digits long, so the trace shows the first 20.
        SCOPED_TRACE(c.hex.substr(0, 20));
        const std::string outcome{Call("decodescript", "[" + Quoted(c.hex) + "]")};
        ASSERT_EQ(outcome.substr(0, 3), "ok:") << outcome.substr(0, 200);
        const UniValue r{Json(outcome.substr(3))};
        EXPECT_EQ(r["type"].get_str(), c.type);
        // The fields are left out when wrapping is not possible, so their presence is the thing to
        // check.
        EXPECT_EQ(r.exists("p2sh"), c.p2sh);
        EXPECT_EQ(r.exists("segwit"), c.segwit);
    }
    EXPECT_EQ(Call("decodescript", "[\"0g\"]"), Error(-8, "argument must be hexadecimal string (not '0g')"));
}
