// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Expected genesis nonces and hashes come from test/models/genesis_search.py (hashlib only);
// the signet message starts from a hashlib double SHA-256 of the serialized challenge.

#include <kernel/chainparams.h>

#include <arith_uint256.h>
#include <crypto/hex_base.h>
#include <deploymentinfo.h>
#include <pow.h>
#include <test/lib/hex.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Consensus::VersionBitsDeployment;

// Copies a script into a plain byte vector, so that assertions can compare it with the vector from
// HexBytes and index it by position.
std::vector<unsigned char> Bytes(const CScript& script) { return {script.begin(), script.end()}; }

// Picks the factory for a chain kind. Signet and regtest take an options object, and an empty one
// selects their defaults, so a caller that wants a custom challenge or custom heights calls the
// factory directly.
std::unique_ptr<const CChainParams> Make(ChainKind kind)
{
    switch (kind) {
    case ChainKind::MAIN: return CChainParams::MakeMain();
    case ChainKind::TESTNET: return CChainParams::MakeTestNet3();
    case ChainKind::TESTNET4: return CChainParams::MakeTestNet4();
    case ChainKind::SIGNET: return CChainParams::MakeSigNet({});
    case ChainKind::REGTEST: return CChainParams::MakeRegTest({});
    }
    // Reached when the value matches none of the cases. The callers dereference the result without
    // a check, so a new chain kind needs its own case above.
    return nullptr;
}

// GENESIS_CASES and CHAIN_VALUES hold their own rows for the same five kinds, so a new chain must
// be added here and in both tables.
const ChainKind ALL_CHAINS[]{ChainKind::MAIN, ChainKind::TESTNET, ChainKind::TESTNET4, ChainKind::SIGNET, ChainKind::REGTEST};

// Shared by the four chains whose genesis uses the default transaction. The root does not change
// with time, nonce or bits, because those are header fields and not part of the transaction. The
// string must stay above GENESIS_CASES: objects in one source file are constructed in order of
// definition, and the table copies it.
const std::string DEFAULT_MERKLE{"97ca25209226e882a8b658d48e6bd42933e11235869468af3d1ff7372617cb3b"};

// What sets one genesis header apart from the next. The hashes are written as GetHex prints them,
// with the most significant byte first, so the leading zeros show the work.
struct GenesisCase {
    ChainKind kind;
    uint32_t time;
    uint32_t nonce;
    uint32_t bits;
    std::string hash;
    std::string merkle;
};

// Rows are filled by position: kind, time, nonce, bits, hash, merkle root. If the transaction, the
// time or the bits of a chain change, its nonce has to be searched again and the hash replaced
// with it.
const GenesisCase GENESIS_CASES[]{
    {ChainKind::MAIN, 1790871200, 2977316, 0x1e0ffff0, "000007ad386461765f140ef38eb04db199526f5c7c427256ac722d4577f823ac", DEFAULT_MERKLE},
    {ChainKind::TESTNET, 1758009600, 2218899, 0x1e0ffff0, "0000031b95b528fed0b3655f06c17f627732c3996a0717f0b47df5f5b738a1f1", DEFAULT_MERKLE},
    {ChainKind::TESTNET4, 1714777860, 393743547, 0x1d00ffff, "00000000da84f2bafbbc53dee25a72ae507ff4914b867c565be350b0da8bf043",
     "7aa0a7ae1e223414cb807e40cd57e667b718e42aaf9306db9102fe28912b7b4e"},
    {ChainKind::SIGNET, 1598918400, 22581356, 0x1e0377ae, "000000cd2d6cbb5c4469e39bde7c86ca525b4dd535aaf3d92050465d41b5f70e", DEFAULT_MERKLE},
    {ChainKind::REGTEST, 1758009600, 2, 0x207fffff, "3143d19c5337f79258f244a469d34d283d917a2451a1b1309208042174b049d5", DEFAULT_MERKLE},
};

// Checks a genesis block from two sides: the fields and hashes must equal the table, and the
// recomputed hash must also meet the target encoded in the header. The second part catches a table
// row that was updated together with a header that has no valid work.
TEST(ChainParamsTest, GenesisBlocksArePinned)
{
    for (const GenesisCase& c : GENESIS_CASES) {
        // Adds the chain name to any failure message from this pass of the loop, which would
        // otherwise show the values alone.
        SCOPED_TRACE(ChainKindToName(c.kind));
        const auto params = Make(c.kind);
        const CBlock& genesis = params->GenesisBlock();
        EXPECT_EQ(params->GetChainKind(), c.kind);
        EXPECT_FALSE(genesis.is_v2);
        EXPECT_EQ(genesis.nVersion, 1);
        // A genesis block has no parent, so its previous-block hash must be the null hash.
        EXPECT_TRUE(genesis.hashPrevBlock.IsNull());
        EXPECT_EQ(genesis.nTime, c.time);
        EXPECT_EQ(genesis.nNonce, c.nonce);
        EXPECT_EQ(genesis.nBits, c.bits);
        EXPECT_EQ(genesis.GetHash().GetHex(), c.hash);
        // The consensus parameters carry the genesis hash as a separate field. Comparing it with
        // the same string as the recomputed hash proves that the two agree.
        EXPECT_EQ(params->GetConsensus().hashGenesisBlock.GetHex(), c.hash);
        EXPECT_EQ(genesis.hashMerkleRoot.GetHex(), c.merkle);
        // Stops the test here if the count is wrong, because the next line indexes the first
        // transaction.
        ASSERT_EQ(genesis.vtx.size(), 1U);
        // The amount is in base units: 50 times 100,000,000.
        EXPECT_EQ(genesis.vtx[0]->vout[0].nValue, 5000000000);

        // Every stored genesis header must pass a re-check against the target of its own bits.
        arith_uint256 target;
        // The top byte of the compact form is a length in bytes and the lower three are the
        // leading digits. For main, 0x1e0ffff0 means 0x0ffff0 followed by 27 zero bytes, 30 bytes
        // in all, so the 32-byte target starts 00000ffff0. The hash 000007ad... is below it.
        target.FromCompact(c.bits);
        // Equality is allowed: a hash that is exactly the target still counts as valid work.
        EXPECT_LE(ToArith256(genesis.GetHash()), target);
    }
}

TEST(ChainParamsTest, GenesisProofOfWorkAgainstTheLimit)
{
    // Testnet3's genesis bits lie above its limit, so the ordinary check refuses its genesis
    // header; block storage must accept that one header by its hash.
    for (const ChainKind kind : ALL_CHAINS) {
        const auto params = Make(kind);
        // The check needs two things: the target from the bits must not exceed the chain's limit,
        // and the hash must not exceed the target. Testnet3's bits 0x1e0ffff0 give 00000ffff0...,
        // above its limit 00000000ffff.... Signet's 0x1e0377ae gives exactly its limit
        // 00000377ae00..., which passes, so a target equal to the limit is accepted.
        const bool passes = CheckProofOfWork(params->GenesisBlock().GetHash(), params->GenesisBlock().nBits, params->GetConsensus());
        EXPECT_EQ(passes, kind != ChainKind::TESTNET) << ChainKindToName(kind);
    }
}

TEST(ChainParamsTest, DefaultGenesisTransaction)
{
    // The header arguments are small made-up values, since the assertions below look at the
    // transaction and at the merkle root. No proof of work is checked here.
    const CBlock block = MakeDefaultGenesisBlock(1, 2, 0x207fffff, 5000000000);
    ASSERT_EQ(block.vtx.size(), 1U);
    const CTransaction& tx = *block.vtx[0];
    EXPECT_EQ(tx.version, 1U);
    EXPECT_EQ(tx.nLockTime, 0U);
    ASSERT_EQ(tx.vin.size(), 1U);
    // A null previous output is what marks the input as a coinbase: it spends no earlier coin.
    EXPECT_TRUE(tx.vin[0].prevout.IsNull());
    EXPECT_EQ(tx.vin[0].nSequence, 0xffffffffU);

    const std::string text{"Vessaro Tolvy Zund 16/Sep/2026 A fair BLAKE2b launch for all pools"};
    // Three pushes: 04 is followed by four bytes, 01 by the single byte 04, and 42 (66 in decimal)
    // by the text. The text is 66 bytes long, so with the 8 bytes written here the script has 74.
    // A changed text needs a new length byte.
    std::vector<unsigned char> script_sig = HexBytes("04ffff001d010442");
    script_sig.insert(script_sig.end(), text.begin(), text.end());
    EXPECT_EQ(script_sig.size(), 74U);
    EXPECT_EQ(Bytes(tx.vin[0].scriptSig), script_sig);

    const auto out = Bytes(tx.vout[0].scriptPubKey);
    // The leading 41 pushes 65 bytes of key and the closing ac is the signature check opcode,
    // which gives 1 + 65 + 1 = 67 bytes.
    EXPECT_EQ(out, HexBytes("4104678afdb0fe5548271967f1a67130b7105cd6a828e03909a67962e0ea1f61deb649f6bc3f4cef38c4f35504e51ec112de5c384df7ba0b8d578a4c702b6bf11d5fac"));
    EXPECT_EQ(out.size(), 67U);
    // With one transaction there is nothing to pair up, so the merkle root is the transaction's
    // own hash.
    EXPECT_EQ(block.hashMerkleRoot, tx.GetHash().ToUint256());
}

TEST(ChainParamsTest, Testnet4GenesisTransaction)
{
    const auto params = CChainParams::MakeTestNet4();
    const CTransaction& tx = *params->GenesisBlock().vtx[0];
    // Twelve characters of date and space plus 64 digits make 76 bytes, one more than a direct
    // push opcode can carry. That is why the prefix below ends in 4c twice: first the opcode that
    // announces a one-byte length, then the length itself, 0x4c = 76.
    const std::string text{"03/May/2024 000000000000000000001ebd58c244970b3aa9d783bb001011fbe8ea8e98e00e"};
    // 76 text bytes need the one-byte length prefix 0x4c.
    std::vector<unsigned char> script_sig = HexBytes("04ffff001d01044c4c");
    script_sig.insert(script_sig.end(), text.begin(), text.end());
    EXPECT_EQ(Bytes(tx.vin[0].scriptSig), script_sig);
    EXPECT_EQ(Bytes(tx.vout[0].scriptPubKey), HexBytes("21000000000000000000000000000000000000000000000000000000000000000000ac"));
}

// Drives the general builder with a text too long for a one-byte length, so the two-byte push form
// is exercised as well. The genesis texts tested above need at most the one-byte form.
TEST(ChainParamsTest, GenesisBuilderUsesPushesForLongTexts)
{
    // Any length from 256 to 65535 needs the two-byte form. The parentheses ask for 300 copies of
    // the character.
    const std::string text(300, 'x');
    CScript out;
    out << OP_CHECKSIG;
    const CBlock block = MakeGenesisBlock(text, out, 0, 0, 0x207fffff, 1);
    const auto script_sig = Bytes(block.vtx[0]->vin[0].scriptSig);
    // 04 ffff001d, 01 04, then 0x4d with a 2-byte length for 300 bytes.
    ASSERT_EQ(script_sig.size(), 7U + 3U + 300U);
    // The first 7 bytes are the two fixed pushes (5 + 2). After them comes 4d and then the length,
    // low byte first: 2c 01 is 0x012c = 300. The size assertion above must come first, since it
    // guarantees that these iterators stay inside the vector.
    EXPECT_EQ(std::vector<unsigned char>(script_sig.begin() + 7, script_sig.begin() + 10), HexBytes("4d2c01"));
    EXPECT_EQ(block.vtx[0]->vout[0].nValue, 1);
}

// One row of expected parameters for a chain. The rows are initialized by position, and many
// neighbours share a type, so a field inserted or moved here shifts the later values without a
// compile error unless the types happen to clash.
struct ChainValues {
    ChainKind kind;
    std::string message_start;
    uint16_t port;
    uint64_t prune_after;
    uint64_t blockchain_size, chainstate_size;
    std::string hrp;
    std::vector<std::string> prefixes; // hex, in Base58PrefixKind order
    // Seven heights in a row of one type. In the regtest row they read 150, 1, 1, 1, 1, 0, NEVER:
    // segwit is active from height 0 there and blake2b is not scheduled.
    int32_t halving, bip34, bip65, bip66, csv, segwit, blake2b;
    int64_t rdts_expiry;
    // The threshold is a number of blocks within the window, not a percentage. 1815 of 2016 is 90
    // percent rounded up, 1512 of 2016 is 75 percent, and regtest's 108 of 144 is 75 percent too.
    uint32_t threshold, window;
    // A full 64 hex digits, because it is compared with the text from GetHex, which does not drop
    // leading zeros.
    std::string pow_limit;
    bool min_difficulty, bip94, no_retargeting, signet_blocks;
    // Both are in seconds, and their quotient is the number of blocks between difficulty
    // adjustments: 1209600 / 600 = 2016, and for regtest 86400 / 600 = 144.
    int64_t spacing, timespan;
    std::string min_chain_work, assume_valid;
    bool consistency_checks, mockable;
    ChainTxStats stats;
};

// Used for main alone. The test indexes these lists by prefix kind without a bounds check, so a
// new kind needs a string in both lists.
const std::vector<std::string> MAIN_PREFIXES{"00", "05", "80", "0488b21e", "0488ade4"};
// The four other chains share these prefixes. What tells their segwit addresses apart is the hrp,
// and even that is shared by all but regtest.
const std::vector<std::string> TEST_PREFIXES{"6f", "c4", "ef", "043587cf", "04358394"};
// The text GetHex gives for a null 256-bit value. Parentheses matter here: with braces, 64 and '0'
// would be taken as a list of two characters.
const std::string ZERO(64, '0');
// Used as a height that no chain reaches, and as the expected default for a deployment's last
// activation height and its duration.
constexpr int32_t NEVER{std::numeric_limits<int32_t>::max()};
// Marks an expiry time that has not been set. It is the lowest value of the type, so it cannot be
// mistaken for a real time.
constexpr int64_t UNSCHEDULED{std::numeric_limits<int64_t>::min()};

// A literal is repeated where two chains agree by coincidence, so that one chain can change
// without touching the other's row.
const ChainValues CHAIN_VALUES[]{
    {ChainKind::MAIN, "5a565121", 8555, 100000, 1, 1, "kv", MAIN_PREFIXES, 210000, 1, 1, 1, 1, 1, 1, 1819756800,
     1815, 2016, "0000ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", false, false, false, false, 600, 1209600,
     ZERO, ZERO, false, false, {0, 0, 0}},
    {ChainKind::TESTNET, "0b110907", 18333, 1000, 200, 19, "zk", TEST_PREFIXES, 210000, 21111, 581885, 330776, 770112,
     834624, NEVER, UNSCHEDULED, 1512, 2016, "00000000ffffffffffffffffffffffffffffffffffffffffffffffffffffffff", true, false,
     false, false, 600, 1209600, "0000000000000000000000000000000000000000000015f5e0c9f13455b0eb17",
     "00000000000003fc7967410ba2d0a8a8d50daedc318d43e8baf1a9782c236a57", false, false, {1741042082, 475477615, 17.15933950357594}},
    {ChainKind::TESTNET4, "1c163f28", 48333, 1000, 11, 1, "zk", TEST_PREFIXES, 210000, 1, 1, 1, 1, 1, 150308, 1791903600,
     1512, 2016, "00000000ffffffffffffffffffffffffffffffffffffffffffffffffffffffff", true, true, false, false, 600, 1209600,
     "0000000000000000000000000000000000000000000001d6dce8651b6094e4c1",
     "0000000000003ed4f08dbdf6f7d6b271a6bcffce25675cb40aa9fa43179a89f3", false, false, {1741070246, 7653966, 1.239174414591965}},
    {ChainKind::SIGNET, "0a03cf40", 38333, 1000, 9, 1, "zk", TEST_PREFIXES, 210000, 1, 1, 1, 1, 1, NEVER, UNSCHEDULED, 1815,
     2016, "00000377ae000000000000000000000000000000000000000000000000000000", false, false, false, true, 600, 1209600,
     "000000000000000000000000000000000000000000000000000002b517f3d1a1",
     "000000895a110f46e59eb82bbc5bfb67fa314656009c295509c21b4999f5180a", false, false, {1741019645, 16540736, 1.064918879911595}},
    {ChainKind::REGTEST, "fabfb5da", 18444, 1000, 0, 0, "kvrt", TEST_PREFIXES, 150, 1, 1, 1, 1, 0, NEVER, UNSCHEDULED, 108,
     144, "7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", true, false, true, false, 600, 86400, ZERO, ZERO,
     true, true, {0, 0, 0}},
};

TEST(ChainParamsTest, ChainValues)
{
    for (const ChainValues& v : CHAIN_VALUES) {
        SCOPED_TRACE(ChainKindToName(v.kind));
        const auto params = Make(v.kind);
        const Consensus::Params& c = params->GetConsensus();
        EXPECT_EQ(HexStrOf(params->MessageStart()), v.message_start);
        EXPECT_EQ(params->GetDefaultPort(), v.port);
        EXPECT_EQ(params->PruneAfterHeight(), v.prune_after);
        EXPECT_EQ(params->AssumedBlockchainSize(), v.blockchain_size);
        EXPECT_EQ(params->AssumedChainStateSize(), v.chainstate_size);
        EXPECT_EQ(params->Bech32Hrp(), v.hrp);
        // The loop runs over the kinds the enum counts, not over the table row, so a kind without
        // an expected string shows up here.
        for (int k = 0; k < BASE58_PREFIX_KIND_COUNT; ++k) {
            EXPECT_EQ(HexStrOf(params->AddressPrefix(Base58PrefixKind(k))), v.prefixes[size_t(k)]) << k;
        }
        EXPECT_EQ(c.nHalvingInterval, v.halving);
        EXPECT_EQ(c.nBip34Height, v.bip34);
        EXPECT_EQ(c.nBip65Height, v.bip65);
        EXPECT_EQ(c.nBip66Height, v.bip66);
        EXPECT_EQ(c.nCsvHeight, v.csv);
        EXPECT_EQ(c.nSegwitHeight, v.segwit);
        EXPECT_EQ(c.nBlake2bHeight, v.blake2b);
        // The table has no column for this: the headline is empty on all five chains by default,
        // and RegTestOptions sets one below.
        EXPECT_TRUE(c.blake2b_headline.empty());
        EXPECT_EQ(c.nRdtsExpiryTime, v.rdts_expiry);
        EXPECT_EQ(c.nActivationThreshold, v.threshold);
        EXPECT_EQ(c.nMinerConfirmationWindow, v.window);
        EXPECT_EQ(c.nPowLimit.GetHex(), v.pow_limit);
        EXPECT_EQ(c.fAllowMinDifficultyBlocks, v.min_difficulty);
        EXPECT_EQ(c.fEnforceBip94, v.bip94);
        EXPECT_EQ(c.fNoRetargeting, v.no_retargeting);
        EXPECT_EQ(c.fSignetBlocks, v.signet_blocks);
        // The challenge must be present exactly where signet blocks are on. For signet the right
        // side is false, so a non-empty challenge is demanded; for the rest it is true.
        EXPECT_EQ(c.signet_challenge.empty(), !v.signet_blocks);
        EXPECT_EQ(c.nTargetSpacing, v.spacing);
        EXPECT_EQ(c.nTargetTimespan, v.timespan);
        // Two days in seconds, the same on all five chains, which is why it is not a table column.
        EXPECT_EQ(c.nRetargetHalfLife, 172800);
        EXPECT_EQ(c.nMinimumChainWork.GetHex(), v.min_chain_work);
        EXPECT_EQ(c.hashAssumeValid.GetHex(), v.assume_valid);
        EXPECT_EQ(params->DefaultConsistencyChecks(), v.consistency_checks);
        EXPECT_EQ(params->IsMockableChain(), v.mockable);
        EXPECT_EQ(params->TxStats().time, v.stats.time);
        EXPECT_EQ(params->TxStats().tx_count, v.stats.tx_count);
        // The rate is compared exactly and not within a tolerance, so the stored value has to be
        // the very double that the table's literal yields.
        EXPECT_EQ(params->TxStats().tx_rate, v.stats.tx_rate);
        // Without options a deployment has no last height, no limited duration and a threshold of
        // 0. That 0 is not a count of blocks: it means that the chain's own threshold applies, as
        // the regtest options test shows.
        for (const auto& dep : c.deployments) {
            EXPECT_EQ(dep.max_activation_height, NEVER);
            EXPECT_EQ(dep.active_duration, NEVER);
            EXPECT_EQ(dep.threshold, 0);
        }
    }
}

TEST(ChainParamsTest, DeploymentsAndExceptions)
{
    const auto main = CChainParams::MakeMain();
    const auto& md = main->GetConsensus().deployments;
    EXPECT_EQ(md[Consensus::DEPLOYMENT_TESTDUMMY].bit, 28);
    EXPECT_EQ(md[Consensus::DEPLOYMENT_TESTDUMMY].nStartTime, -2);
    EXPECT_EQ(md[Consensus::DEPLOYMENT_TESTDUMMY].nTimeout, std::numeric_limits<int64_t>::max());
    EXPECT_EQ(md[Consensus::DEPLOYMENT_TAPROOT].bit, 2);
    EXPECT_EQ(md[Consensus::DEPLOYMENT_TAPROOT].nStartTime, 1619222400);
    EXPECT_EQ(md[Consensus::DEPLOYMENT_TAPROOT].nTimeout, 1628640000);
    // 709632 is 352 windows of 2016 blocks, so the lowest activation height lies on a window
    // boundary.
    EXPECT_EQ(md[Consensus::DEPLOYMENT_TAPROOT].min_activation_height, 709632);
    const std::map<uint256, uint32_t> main_exceptions{
        {uint256{"00000000000002dc756eebf4f49723ed8d30cc28a5f108eb94b1ba88ac4f9c22"}, 0},
        {uint256{"0000000000000000000f14c35b2d841e986ab5441de8c585d5ffe55ea1e395ad"}, 0x801},
    };
    // Comparing whole maps also catches an extra entry, which a lookup of the two known hashes
    // would miss.
    EXPECT_EQ(main->GetConsensus().scriptFlagExceptions, main_exceptions);
    EXPECT_TRUE(main->GetConsensus().hashBip34Block.IsNull());

    const auto test3 = CChainParams::MakeTestNet3();
    const auto& t3 = test3->GetConsensus();
    EXPECT_EQ(t3.deployments[Consensus::DEPLOYMENT_TAPROOT].nStartTime, 1619222400);
    EXPECT_EQ(t3.deployments[Consensus::DEPLOYMENT_TAPROOT].min_activation_height, 0);
    EXPECT_EQ(t3.hashBip34Block.GetHex(), "0000000023b3a96d3484e5abb3755c413e7d41500f8e2a5c3f0dd01299cd8ef8");
    // Must hold before begin() is dereferenced below.
    ASSERT_EQ(t3.scriptFlagExceptions.size(), 1U);
    EXPECT_EQ(t3.scriptFlagExceptions.begin()->first.GetHex(), "00000000dd30457c001f4095d208cc1296b0eed002427aa599874af7a432b105");
    EXPECT_EQ(t3.scriptFlagExceptions.begin()->second, 0U);

    for (const ChainKind kind : {ChainKind::TESTNET4, ChainKind::SIGNET, ChainKind::REGTEST}) {
        const auto params = Make(kind);
        const auto& dep = params->GetConsensus().deployments;
        EXPECT_EQ(dep[Consensus::DEPLOYMENT_TAPROOT].bit, 2);
        EXPECT_EQ(dep[Consensus::DEPLOYMENT_TAPROOT].nStartTime, VersionBitsDeployment::ALWAYS_ACTIVE);
        EXPECT_EQ(dep[Consensus::DEPLOYMENT_TAPROOT].nTimeout, std::numeric_limits<int64_t>::max());
        // Regtest is the exception in this group: its dummy deployment has a start time of 0,
        // while the two public test chains keep -2 as main does.
        EXPECT_EQ(dep[Consensus::DEPLOYMENT_TESTDUMMY].nStartTime, kind == ChainKind::REGTEST ? 0 : -2);
        EXPECT_TRUE(params->GetConsensus().scriptFlagExceptions.empty());
    }
}

TEST(ChainParamsTest, CheckpointsAndSnapshots)
{
    const auto main = CChainParams::MakeMain();
    EXPECT_EQ(main->Checkpoints(), (std::map<int, uint256>{{0, main->GetConsensus().hashGenesisBlock}}));
    EXPECT_TRUE(main->SnapshotHeights().empty());

    const auto test3 = CChainParams::MakeTestNet3();
    EXPECT_EQ(test3->Checkpoints(), (std::map<int, uint256>{{546, uint256{"000000002a936ca763904c3c35fce2f3556c559c0214345d31b1bcebf76acb70"}}}));
    // Fatal on purpose, since the next line binds a reference to the first element. The reference
    // points into test3, which therefore has to stay alive until the last use.
    ASSERT_EQ(test3->Snapshots().size(), 1U);
    const SnapshotData& s3 = test3->Snapshots()[0];
    EXPECT_EQ(s3.height, 2500000);
    EXPECT_EQ(s3.utxo_hash.GetHex(), "f841584909f68e47897952345234e37fcd9128cd818f41ee6c3ca68db8071be7");
    EXPECT_EQ(s3.chain_tx_count, 66484552U);
    EXPECT_EQ(s3.blockhash.GetHex(), "0000000000000093bcb68c03a9a168ae252572d348a2eaeba2cdf9231d73206f");
    EXPECT_EQ(test3->SnapshotHeights(), std::vector<int32_t>{2500000});

    const auto test4 = CChainParams::MakeTestNet4();
    EXPECT_EQ(test4->Checkpoints(), (std::map<int, uint256>{{0, uint256{}}}));
    EXPECT_TRUE(test4->Snapshots().empty());

    const auto signet = CChainParams::MakeSigNet({});
    ASSERT_EQ(signet->Snapshots().size(), 1U);
    EXPECT_EQ(signet->Snapshots()[0].height, 160000);
    EXPECT_EQ(signet->Snapshots()[0].utxo_hash.GetHex(), "fe0a44309b74d6b5883d246cb419c6221bcccf0b308c9b59b7d70783dbdf928a");
    EXPECT_EQ(signet->Snapshots()[0].chain_tx_count, 2289496U);
    EXPECT_EQ(signet->Snapshots()[0].blockhash.GetHex(), "0000003ca3c99aff040f2563c2ad8f8ec88bd0fd6b8f0895cfaf1ef90353a62c");
    EXPECT_TRUE(signet->Checkpoints().empty());

    const auto regtest = CChainParams::MakeRegTest({});
    EXPECT_EQ(regtest->Checkpoints(), (std::map<int, uint256>{{0, regtest->GetConsensus().hashGenesisBlock}}));
    // The functional-test framework's deterministic chain (coinbase-only, height + 1 transactions);
    // the hashes are what its Python decoder computes for those blocks (rpc_dumptxoutset.py).
    struct Expected {
        int height;
        const char* utxo_hash;
        uint64_t chain_tx_count;
        const char* blockhash;
    };
    const std::vector<Expected> expected{
        {110, "b6f73225bb6c7f971d991e5a7cdbe3d9292f530cb0949017bd7e58b9dfba8b5e", 111,
         "0fb37249c8991a438f860cce8e45d04db20eba8e9bd99bdcfa95828b63dd0f96"},
        {200, "8486ddab62830e371523597b47dc154878e62c3d40807e2e27f346f383ab357e", 201,
         "12f6d85695ffdb2d3f29e63cdb79a8919b0bc61ae71fd140f7a8835f49a07669"},
        {299, "30048896d31126ef77299bc27d868534b7bb2b0bf3d67e9b304e3a2b179dc1d3", 300,
         "428811449e0ee77a4d913c023712bd210f0b5f3e418d63bd52450ddad034a132"},
    };
    // The loop indexes both lists with one counter, so unequal lengths have to end the test here.
    ASSERT_EQ(regtest->Snapshots().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const SnapshotData& s = regtest->Snapshots()[i];
        EXPECT_EQ(s.height, expected[i].height);
        EXPECT_EQ(s.utxo_hash.GetHex(), expected[i].utxo_hash) << s.height;
        EXPECT_EQ(s.chain_tx_count, expected[i].chain_tx_count) << s.height;
        EXPECT_EQ(s.blockhash.GetHex(), expected[i].blockhash) << s.height;
    }
    // The heights come back in the order of the snapshot table, which is ascending.
    EXPECT_EQ(regtest->SnapshotHeights(), (std::vector<int32_t>{110, 200, 299}));
}

TEST(ChainParamsTest, SeedLists)
{
    const auto regtest = CChainParams::MakeRegTest({});
    ASSERT_EQ(regtest->Seeds().size(), 1U);
    // The placeholder must lie under a reserved domain that never resolves.
    const std::string& seed = regtest->Seeds()[0];
    EXPECT_NE(seed.find(".invalid"), std::string::npos);
    EXPECT_TRUE(regtest->FixedSeeds().empty());
}

TEST(ChainParamsTest, SignetOptions)
{
    const auto def = CChainParams::MakeSigNet({});
    EXPECT_EQ(HexStrOf(def->GetConsensus().signet_challenge),
              "512103ad5e0edad18cb1f0fc0d28a3d4f1f3e445640337489abb10404f2d1e086be430210359ef5021964fe22d6f8e05b2463c9540ce96883fe3b278760f048f5189f2e6c452ae");

    CChainParams::SigNetOptions custom;
    // A one-byte script is enough to count as a custom challenge and to switch off what belongs to
    // the default signet.
    custom.challenge = std::vector<uint8_t>{0x51};
    custom.block_time = 30;
    const auto cs = CChainParams::MakeSigNet(custom);
    const Consensus::Params& c = cs->GetConsensus();
    EXPECT_EQ(HexStrOf(c.signet_challenge), "51");
    // The message start is the first four bytes of the double SHA-256 over the challenge with its
    // length in front, here the two bytes 01 51. Another challenge therefore gives another
    // network, and nodes of the two do not understand each other.
    EXPECT_EQ(HexStrOf(cs->MessageStart()), "54d26fbd");
    EXPECT_EQ(c.nTargetSpacing, 30);
    // The block time changes the spacing and leaves the timespan alone, so the adjustment interval
    // grows to 1209600 / 30 = 40320 blocks.
    EXPECT_EQ(c.nTargetTimespan, 1209600);
    // Chain work, the assumed-valid block, sizes, statistics and seeds describe the default
    // signet's history. Under another challenge they must be empty, or a node would wait for work
    // that its own chain does not have.
    EXPECT_TRUE(c.nMinimumChainWork.IsNull());
    EXPECT_TRUE(c.hashAssumeValid.IsNull());
    EXPECT_EQ(cs->AssumedBlockchainSize(), 0U);
    EXPECT_EQ(cs->TxStats().tx_count, 0U);
    EXPECT_TRUE(cs->Seeds().empty());
    EXPECT_TRUE(cs->FixedSeeds().empty());
    // The genesis block and the snapshot table do not depend on the challenge.
    EXPECT_EQ(c.hashGenesisBlock, def->GetConsensus().hashGenesisBlock);
    EXPECT_EQ(cs->SnapshotHeights(), std::vector<int32_t>{160000});

    CChainParams::SigNetOptions seeded;
    seeded.seeds = std::vector<std::string>{"a.example:38333", "b.example"};
    EXPECT_EQ(CChainParams::MakeSigNet(seeded)->Seeds(), *seeded.seeds);
    // Seeds given in the options win in both cases: above they replace the default list, and here
    // they fill the list that a custom challenge leaves empty.
    custom.seeds = seeded.seeds;
    EXPECT_EQ(CChainParams::MakeSigNet(custom)->Seeds(), *seeded.seeds);
}

TEST(ChainParamsTest, SignetBlockTimeBounds)
{
    // A spacing of zero or below breaks the difficulty arithmetic, and so does one long enough
    // for the scaled exponent to wrap; the adjustment interval stays at least one block.
    EXPECT_EQ(MAX_SIGNET_BLOCK_TIME, 65534);
    // The values sit on the edges: 0 would divide by zero, 65535 is one above the limit, and
    // 1209601 is one above the timespan, where the integer quotient would be an interval of 0.
    for (const int64_t bad : {int64_t{0}, int64_t{-1}, int64_t{65535}, int64_t{1209601}, std::numeric_limits<int64_t>::max(),
                              std::numeric_limits<int64_t>::min()}) {
        CChainParams::SigNetOptions options;
        options.block_time = bad;
        EXPECT_THROW(CChainParams::MakeSigNet(options), std::runtime_error) << bad;
    }
    // The two ends of the valid range. A spacing of 1 gives 1209600 blocks per adjustment and
    // 65534 gives 1209600 / 65534 = 18, rounded down.
    for (const int64_t good : {int64_t{1}, int64_t{65534}}) {
        CChainParams::SigNetOptions options;
        options.block_time = good;
        const auto params = CChainParams::MakeSigNet(options);
        EXPECT_GE(params->GetConsensus().DifficultyAdjustmentInterval(), 1);
    }
}

TEST(ChainParamsTest, RegTestOptions)
{
    const auto def = CChainParams::MakeRegTest({});
    EXPECT_EQ(def->GetConsensus().nBlake2bHeight, NEVER);
    EXPECT_EQ(def->GetConsensus().nRdtsExpiryTime, UNSCHEDULED);
    EXPECT_EQ(def->GetConsensus().nSegwitHeight, 0);

    CChainParams::RegTestOptions opts;
    // Lowers the height after which pruning starts from the default 1000 to 100, as asserted
    // below.
    opts.fastprune = true;
    opts.enforce_bip94 = true;
    // Six different heights, so that an option written to the wrong field shows up as a wrong
    // number.
    opts.activation_heights = {{Consensus::BURIED_BIP34, 10}, {Consensus::BURIED_BIP65, 11}, {Consensus::BURIED_BIP66, 12},
                               {Consensus::BURIED_CSV, 13}, {Consensus::BURIED_SEGWIT, 14}, {Consensus::BURIED_BLAKE2B, 15}};
    opts.rdts_expiry = 1800000000;
    opts.blake2b_headline = std::vector<unsigned char>{'h', 'i'};
    // The numbers differ from each other for the same reason. The duration cannot be free: it is
    // 288, two windows of 144, because other values are refused.
    opts.version_bits_parameters[Consensus::DEPLOYMENT_TESTDUMMY] = {.start_time = 5, .timeout = 6, .min_activation_height = 7,
                                                                     .max_activation_height = 8, .active_duration = 288,
                                                                     .threshold = 9};
    const auto params = CChainParams::MakeRegTest(opts);
    const Consensus::Params& c = params->GetConsensus();
    EXPECT_EQ(params->PruneAfterHeight(), 100U);
    EXPECT_TRUE(c.fEnforceBip94);
    EXPECT_EQ(c.DeploymentHeight(Consensus::BURIED_BIP34), 10);
    EXPECT_EQ(c.DeploymentHeight(Consensus::BURIED_BIP65), 11);
    EXPECT_EQ(c.DeploymentHeight(Consensus::BURIED_BIP66), 12);
    EXPECT_EQ(c.DeploymentHeight(Consensus::BURIED_CSV), 13);
    EXPECT_EQ(c.DeploymentHeight(Consensus::BURIED_SEGWIT), 14);
    EXPECT_EQ(c.DeploymentHeight(Consensus::BURIED_BLAKE2B), 15);
    EXPECT_EQ(c.nRdtsExpiryTime, 1800000000);
    EXPECT_EQ(c.blake2b_headline, (std::vector<unsigned char>{'h', 'i'}));
    const auto& dummy = c.deployments[Consensus::DEPLOYMENT_TESTDUMMY];
    EXPECT_EQ(dummy.nStartTime, 5);
    EXPECT_EQ(dummy.nTimeout, 6);
    EXPECT_EQ(dummy.min_activation_height, 7);
    EXPECT_EQ(dummy.max_activation_height, 8);
    EXPECT_EQ(dummy.active_duration, 288);
    EXPECT_EQ(dummy.threshold, 9);
    // A deployment's own threshold is used when it is not zero, so the dummy needs 9 blocks while
    // taproot falls back to 108.
    EXPECT_EQ(c.DeploymentThreshold(Consensus::DEPLOYMENT_TESTDUMMY), 9U);
    EXPECT_EQ(c.DeploymentThreshold(Consensus::DEPLOYMENT_TAPROOT), 108U); // threshold 0: the chain's
    // The genesis block does not depend on the options.
    EXPECT_EQ(c.hashGenesisBlock, def->GetConsensus().hashGenesisBlock);
}

// A limited duration has to consist of whole confirmation windows. The test covers both outcomes
// and pins the exact error text.
TEST(ChainParamsTest, RegTestActiveDurationMustFillWindows)
{
    // 288, 144 and 0 are whole multiples of 144. The largest int32 leaves a remainder of 127 and
    // is still accepted, since it is the default that sets no limit. -144 is a multiple but is
    // refused, so the sign matters as well.
    const struct {
        int32_t duration;
        bool ok;
    } cases[]{{288, true}, {144, true}, {0, true}, {std::numeric_limits<int32_t>::max(), true}, {100, false}, {-144, false}, {145, false}};
    for (const auto& tc : cases) {
        CChainParams::RegTestOptions opts;
        opts.version_bits_parameters[Consensus::DEPLOYMENT_TAPROOT] = {.start_time = 0, .timeout = 1, .active_duration = tc.duration};
        if (tc.ok) {
            EXPECT_EQ(CChainParams::MakeRegTest(opts)->GetConsensus().deployments[Consensus::DEPLOYMENT_TAPROOT].active_duration, tc.duration);
        } else {
            try {
                CChainParams::MakeRegTest(opts);
                // Reached when no exception came. An exception of another type is not caught below
                // and fails the test too.
                ADD_FAILURE() << tc.duration;
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string{e.what()}, "active_duration (" + std::to_string(tc.duration) +
                                                     ") must be a multiple of nMinerConfirmationWindow (144)");
            }
        }
    }
}

TEST(ChainParamsTest, ChainKindForMessageStart)
{
    // The bytes are given in the order in which they stand in the table above, so 5a 56 51 21 is
    // main's "5a565121".
    EXPECT_EQ(ChainKindForMessageStart({0x5a, 0x56, 0x51, 0x21}), ChainKind::MAIN);
    EXPECT_EQ(ChainKindForMessageStart({0x0b, 0x11, 0x09, 0x07}), ChainKind::TESTNET);
    EXPECT_EQ(ChainKindForMessageStart({0x1c, 0x16, 0x3f, 0x28}), ChainKind::TESTNET4);
    EXPECT_EQ(ChainKindForMessageStart({0xfa, 0xbf, 0xb5, 0xda}), ChainKind::REGTEST);
    EXPECT_EQ(ChainKindForMessageStart({0x0a, 0x03, 0xcf, 0x40}), ChainKind::SIGNET);
    EXPECT_EQ(ChainKindForMessageStart({0x00, 0x00, 0x00, 0x00}), std::nullopt);
    // Only the default signet's bytes are known.
    EXPECT_EQ(ChainKindForMessageStart({0x54, 0xd2, 0x6f, 0xbd}), std::nullopt);
}

// Buried deployments have one name for display and one for the command line. They differ for two
// of them: bip65 is set as "cltv" and bip66 as "dersig".
TEST(DeploymentInfoTest, Names)
{
    using namespace Consensus;
    const struct {
        BuriedDeploymentKind kind;
        const char* display;
        const char* option;
    } cases[]{{BURIED_BIP34, "bip34", "bip34"}, {BURIED_BIP65, "bip65", "cltv"}, {BURIED_BIP66, "bip66", "dersig"},
              {BURIED_CSV, "csv", "csv"},       {BURIED_SEGWIT, "segwit", "segwit"}, {BURIED_BLAKE2B, "blake2b", "blake2b"}};
    for (const auto& tc : cases) {
        EXPECT_EQ(BuriedDeploymentName(tc.kind), tc.display);
        // An optional is compared with a plain value here, so an empty result counts as unequal
        // and is not dereferenced.
        EXPECT_EQ(ParseBuriedDeploymentName(tc.option), tc.kind);
    }
    // Parsing wants the exact option text: display names, other letter case, the empty string, a
    // trailing space and the name of a version bits deployment are refused.
    for (const char* bad : {"bip65", "bip66", "BIP34", "Segwit", "", "taproot", "blake2b "}) {
        EXPECT_EQ(ParseBuriedDeploymentName(bad), std::nullopt) << bad;
    }
    // The buried kinds start at the lowest 16-bit number and end five above it. They stay
    // negative, apart from the version bits kinds that serve as array indices below.
    EXPECT_EQ(BURIED_BIP34, -32768);
    EXPECT_EQ(BURIED_BLAKE2B, -32763);
    EXPECT_STREQ(VersionBitsDeploymentNames[DEPLOYMENT_TESTDUMMY].name, "testdummy");
    EXPECT_STREQ(VersionBitsDeploymentNames[DEPLOYMENT_TAPROOT].name, "taproot");
    EXPECT_TRUE(VersionBitsDeploymentNames[DEPLOYMENT_TESTDUMMY].client_may_ignore);
    EXPECT_TRUE(VersionBitsDeploymentNames[DEPLOYMENT_TAPROOT].client_may_ignore);
}

TEST(DeploymentInfoTest, AdjustmentInterval)
{
    EXPECT_EQ(CChainParams::MakeMain()->GetConsensus().DifficultyAdjustmentInterval(), 2016);
    EXPECT_EQ(CChainParams::MakeRegTest({})->GetConsensus().DifficultyAdjustmentInterval(), 144);
}

} // namespace

namespace {

TEST(DeploymentInfoDeathTest, UnknownBuriedDeployment)
{
    // In this style the child process runs the test binary again from its start instead of
    // continuing from a fork, which matters once other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 5 is not a buried kind, because those are negative. The cast gets it past the type system so
    // that the check inside is hit. The pattern is a regular expression, so the parentheses of the
    // message are escaped.
    EXPECT_DEATH(BuriedDeploymentName(static_cast<Consensus::BuriedDeploymentKind>(5)), "ValidDeployment\\(dep\\)");
}

} // namespace
