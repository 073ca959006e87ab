// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <kernel/chainparams.h>

#include <consensus/merkle.h>
#include <crypto/hex_base.h>
#include <hash.h>
#include <logging.h>
#include <primitives/transaction.h>
#include <tinyformat.h>
#include <util/check.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

using Consensus::VersionBitsDeployment;

// Builds a block holding a single coinbase. The coinbase is finished first, then moved into the
// block, and the merkle root is computed last because it is taken over vtx. Nothing here checks
// that the header meets the target in bits; callers hash the result and compare it with recorded
// values through CheckGenesis.
CBlock MakeGenesisBlock(std::string_view coinbase_text, const CScript& output_script, uint32_t time,
                        uint32_t nonce, uint32_t bits, CAmount reward)
{
    CMutableTransaction tx;
    // The version is serialized with the transaction, so it feeds the txid and through it the
    // merkle root. It is set explicitly so that a change of the default version cannot alter the
    // genesis block.
    tx.version = 1;
    tx.vin.resize(1);
    tx.vout.resize(1);
    // Pushed as data (never as small-number opcodes), so the script matches its fixed byte form.
    tx.vin[0].scriptSig.PushData(ScriptNumber::ToBytes(486604799));
    // As data the number 4 takes two bytes, the length 01 and the value 04. The opcode OP_4 would
    // take one byte and give a different txid.
    tx.vin[0].scriptSig.PushData(ScriptNumber::ToBytes(4));
    // The length comes from the string_view, so no terminating zero byte enters the script.
    tx.vin[0].scriptSig.PushData(std::span{reinterpret_cast<const unsigned char*>(coinbase_text.data()), coinbase_text.size()});
    tx.vout[0].nValue = reward;
    tx.vout[0].scriptPubKey = output_script;

    CBlock genesis;
    genesis.nVersion = 1;
    genesis.nTime = time;
    genesis.nBits = bits;
    genesis.nNonce = nonce;
    // The transaction is moved out of tx here, so its fields must be complete by now; a later
    // change to tx would not reach the block.
    genesis.vtx.push_back(MakeTransactionRef(std::move(tx)));
    genesis.hashPrevBlock.SetNull();
    // Must follow the push_back above. With one transaction in the block, the merkle root equals
    // that transaction's txid.
    genesis.hashMerkleRoot = BlockTxMerkleRoot(genesis);
    return genesis;
}

// Fixes the coinbase text and the output key, so the coinbase varies with reward alone, while
// time, nonce and bits go into the header. The main, testnet 3, signet and regtest setups pass the
// same reward and therefore share one merkle root, although their genesis hashes differ. Testnet 4
// has its own text and key and calls MakeGenesisBlock directly.
CBlock MakeDefaultGenesisBlock(uint32_t time, uint32_t nonce, uint32_t bits, CAmount reward)
{
    // Part of the coinbase script: changing one character changes the merkle root and the genesis
    // hash of all chains built through this function, and their CheckGenesis calls would then
    // fail.
    static constexpr std::string_view TEXT{"Vessaro Tolvy Zund 16/Sep/2026 A fair BLAKE2b launch for all pools"};
    static constexpr unsigned char PUBKEY[65]{
        0x04, 0x67, 0x8a, 0xfd, 0xb0, 0xfe, 0x55, 0x48, 0x27, 0x19, 0x67, 0xf1, 0xa6, 0x71, 0x30, 0xb7, 0x10,
        0x5c, 0xd6, 0xa8, 0x28, 0xe0, 0x39, 0x09, 0xa6, 0x79, 0x62, 0xe0, 0xea, 0x1f, 0x61, 0xde, 0xb6,
        0x49, 0xf6, 0xbc, 0x3f, 0x4c, 0xef, 0x38, 0xc4, 0xf3, 0x55, 0x04, 0xe5, 0x1e, 0xc1, 0x12, 0xde,
        0x5c, 0x38, 0x4d, 0xf7, 0xba, 0x0b, 0x8d, 0x57, 0x8a, 0x4c, 0x70, 0x2b, 0x6b, 0xf1, 0x1d, 0x5f};
    // The script pushes the key itself, not a hash of it, and then OP_CHECKSIG.
    CScript output_script;
    output_script.PushData(PUBKEY) << OP_CHECKSIG;
    return MakeGenesisBlock(TEXT, output_script, time, nonce, bits, reward);
}

// Returns the heights in the order of the snapshots table, without sorting. It is empty for the
// main chain, whose table is cleared, and gives 110, 200, 299 for regtest.
std::vector<int32_t> CChainParams::SnapshotHeights() const
{
    std::vector<int32_t> heights;
    heights.reserve(snapshots.size());
    for (const SnapshotData& s : snapshots) heights.push_back(s.height);
    return heights;
}

namespace {

// One byte prefix per Base58 kind, found by position, so the order of the rows matters. Testnet 3,
// testnet 4, signet and regtest share this table, which means that the prefix of a Base58 string
// cannot tell those chains apart; the main chain sets its own.
const std::array<std::vector<unsigned char>, BASE58_PREFIX_KIND_COUNT> TEST_ADDRESS_PREFIXES{{
    {0x6f},
    {0xc4},
    {0xef},
    {0x04, 0x35, 0x87, 0xCF},
    {0x04, 0x35, 0x83, 0x94},
}};

// Merkle root of the default genesis block (one coinbase transaction), shared by every chain
// built with MakeDefaultGenesisBlock.
constexpr uint256 DEFAULT_GENESIS_MERKLE_ROOT{"97ca25209226e882a8b658d48e6bd42933e11235869468af3d1ff7372617cb3b"};

/** The genesis block's hash and merkle root must be the recorded ones, or the binary is broken. */
void CheckGenesis(const Consensus::Params& consensus, const CBlock& genesis, const uint256& expected_hash,
                  const uint256& expected_merkle_root)
{
    // Reads the hash stored in consensus instead of hashing the block again, so callers must
    // assign hashGenesisBlock before they call this.
    Assert(consensus.hashGenesisBlock == expected_hash);
    Assert(genesis.hashMerkleRoot == expected_merkle_root);
}

} // namespace

/** Production chain. */
void CChainParams::MainNetParams()
{
    chainKind = ChainKind::MAIN;
    consensus.fSignetBlocks = false;
    consensus.signet_challenge.clear();
    consensus.nHalvingInterval = 210000;
    consensus.scriptFlagExceptions.emplace(uint256{"00000000000002dc756eebf4f49723ed8d30cc28a5f108eb94b1ba88ac4f9c22"}, 0);
    consensus.scriptFlagExceptions.emplace(uint256{"0000000000000000000f14c35b2d841e986ab5441de8c585d5ffe55ea1e395ad"}, 0x801);
    // A height of 1 puts these rules in force from the first block after genesis, so there is no
    // earlier stretch of this chain with different rules.
    consensus.nBip34Height = 1;
    consensus.hashBip34Block = uint256{};
    consensus.nBip65Height = 1;
    consensus.nBip66Height = 1;
    consensus.nCsvHeight = 1;
    consensus.nSegwitHeight = 1;
    consensus.nBlake2bHeight = 1;
    consensus.blake2b_headline.clear();
    consensus.nRdtsExpiryTime = 1819756800; // 2027-09-01 00:00:00 UTC
    // 90% of 2016 is 1814.4, rounded up to 1815 because 1814 blocks would fall just short of the
    // share.
    consensus.nActivationThreshold = 1815;   // 90% of 2016
    consensus.nMinerConfirmationWindow = 2016;
    auto& dummy = consensus.deployments[Consensus::DEPLOYMENT_TESTDUMMY];
    dummy.bit = 28;
    dummy.nStartTime = VersionBitsDeployment::NEVER_ACTIVE;
    dummy.nTimeout = VersionBitsDeployment::NO_TIMEOUT;
    dummy.min_activation_height = 0;
    auto& taproot = consensus.deployments[Consensus::DEPLOYMENT_TAPROOT];
    taproot.bit = 2;
    taproot.nStartTime = 1619222400; // 2021-04-24 00:00:00 UTC
    taproot.nTimeout = 1628640000;   // 2021-08-11 00:00:00 UTC
    // 709632 is 352 * 2016, so this height is the first block of a confirmation window.
    taproot.min_activation_height = 709632;
    // The genesis bits 0x1e0ffff0 stand for a target that starts 00000ffff0, which is below this
    // limit of 0000ffff...
    consensus.nPowLimit = uint256{"0000ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"};
    consensus.fAllowMinDifficultyBlocks = false;
    consensus.fEnforceBip94 = false;
    consensus.fNoRetargeting = false;
    consensus.nTargetSpacing = 600;
    // 1209600 / 600 gives 2016 blocks per difficulty period, the same length as
    // nMinerConfirmationWindow. Changing one of the three values alone would make the two periods
    // drift apart.
    consensus.nTargetTimespan = 1209600;
    consensus.nMinimumChainWork = uint256{};
    consensus.hashAssumeValid = uint256{};

    messageStart = {0x5a, 0x56, 0x51, 0x21}; // "ZVQ!"
    defaultPort = 8555;
    pruneAfterHeight = 100000;
    assumedBlockchainSize = 1;
    assumedChainStateSize = 1;

    // The tabled nonce 2723545 misses the target of its own bits; this is the first nonce
    // above it that meets it, so the node can re-check its stored genesis header.
    genesis = MakeDefaultGenesisBlock(1790871200, 2977316, 0x1e0ffff0, GENESIS_REWARD);
    // Has to come before CheckGenesis and before the checkpoints table below, since both read the
    // stored hash.
    consensus.hashGenesisBlock = genesis.GetHash();
    CheckGenesis(consensus, genesis, uint256{"000007ad386461765f140ef38eb04db199526f5c7c427256ac722d4577f823ac"},
                 DEFAULT_GENESIS_MERKLE_ROOT);

    seeds.clear();
    addressPrefixes = {{{0x00}, {0x05}, {0x80}, {0x04, 0x88, 0xB2, 0x1E}, {0x04, 0x88, 0xAD, 0xE4}}};
    bech32Hrp = "kv";
    fixedSeeds.clear();
    defaultConsistencyChecks = false;
    mockableChain = false;
    // Copies the hash computed above; filled in any earlier, the entry would hold whatever the
    // member contained before.
    checkpoints = {{0, consensus.hashGenesisBlock}};
    snapshots.clear();
    txStats = ChainTxStats{};
}

/** Public test chain 3: the history values of an established test chain on a new genesis block. */
void CChainParams::TestNetParams()
{
    chainKind = ChainKind::TESTNET;
    consensus.fSignetBlocks = false;
    consensus.signet_challenge.clear();
    consensus.nHalvingInterval = 210000;
    consensus.scriptFlagExceptions.emplace(uint256{"00000000dd30457c001f4095d208cc1296b0eed002427aa599874af7a432b105"}, 0);
    consensus.nBip34Height = 21111;
    consensus.hashBip34Block = uint256{"0000000023b3a96d3484e5abb3755c413e7d41500f8e2a5c3f0dd01299cd8ef8"};
    consensus.nBip65Height = 581885;
    consensus.nBip66Height = 330776;
    consensus.nCsvHeight = 770112;
    consensus.nSegwitHeight = 834624;
    // 1512 is exactly three quarters of 2016, so unlike the main chain's 90% it needs no rounding.
    consensus.nActivationThreshold = 1512; // 75% of 2016
    consensus.nMinerConfirmationWindow = 2016;
    auto& dummy = consensus.deployments[Consensus::DEPLOYMENT_TESTDUMMY];
    dummy.bit = 28;
    dummy.nStartTime = VersionBitsDeployment::NEVER_ACTIVE;
    dummy.nTimeout = VersionBitsDeployment::NO_TIMEOUT;
    dummy.min_activation_height = 0;
    auto& taproot = consensus.deployments[Consensus::DEPLOYMENT_TAPROOT];
    taproot.bit = 2;
    taproot.nStartTime = 1619222400; // 2021-04-24 00:00:00 UTC
    taproot.nTimeout = 1628640000;   // 2021-08-11 00:00:00 UTC
    taproot.min_activation_height = 0;
    // Stricter than the target of this chain's genesis bits: 0x1e0ffff0 expands to 00000ffff0...,
    // while the limit starts with eight zero digits.
    consensus.nPowLimit = uint256{"00000000ffffffffffffffffffffffffffffffffffffffffffffffffffffffff"};
    consensus.fAllowMinDifficultyBlocks = true;
    consensus.fEnforceBip94 = false;
    consensus.fNoRetargeting = false;
    consensus.nTargetSpacing = 600;
    consensus.nTargetTimespan = 1209600;
    consensus.nMinimumChainWork = uint256{"0000000000000000000000000000000000000000000015f5e0c9f13455b0eb17"};
    consensus.hashAssumeValid = uint256{"00000000000003fc7967410ba2d0a8a8d50daedc318d43e8baf1a9782c236a57"};

    messageStart = {0x0b, 0x11, 0x09, 0x07};
    defaultPort = 18333;
    pruneAfterHeight = 1000;
    assumedBlockchainSize = 200;
    assumedChainStateSize = 19;

    // The tabled nonce 1122756 misses the target of its bits; the first nonce above it that
    // meets it. (These bits lie above the chain's proof-of-work limit, which is why the
    // block-index loader accepts the chain's own genesis block without that check.)
    genesis = MakeDefaultGenesisBlock(1758009600, 2218899, 0x1e0ffff0, GENESIS_REWARD);
    consensus.hashGenesisBlock = genesis.GetHash();
    CheckGenesis(consensus, genesis, uint256{"0000031b95b528fed0b3655f06c17f627732c3996a0717f0b47df5f5b738a1f1"},
                 DEFAULT_GENESIS_MERKLE_ROOT);

    seeds.clear();
    fixedSeeds.clear();
    addressPrefixes = TEST_ADDRESS_PREFIXES;
    // Testnet 4 and signet use the same prefix, so a bech32 address does not show which of the
    // three chains it belongs to.
    bech32Hrp = "zk";
    defaultConsistencyChecks = false;
    mockableChain = false;
    checkpoints = {{546, uint256{"000000002a936ca763904c3c35fce2f3556c559c0214345d31b1bcebf76acb70"}}};
    snapshots = {{
        .height = 2500000,
        .utxo_hash = uint256{"f841584909f68e47897952345234e37fcd9128cd818f41ee6c3ca68db8071be7"},
        .chain_tx_count = 66484552,
        .blockhash = uint256{"0000000000000093bcb68c03a9a168ae252572d348a2eaeba2cdf9231d73206f"},
    }};
    txStats = ChainTxStats{.time = 1741042082, .tx_count = 475477615, .tx_rate = 17.15933950357594};
}

/** Public test chain 4: own genesis block, BIP94, version-2 headers from height 150308. */
void CChainParams::TestNet4Params()
{
    chainKind = ChainKind::TESTNET4;
    consensus.fSignetBlocks = false;
    consensus.signet_challenge.clear();
    consensus.nHalvingInterval = 210000;
    consensus.nBip34Height = 1;
    consensus.hashBip34Block = uint256{};
    consensus.nBip65Height = 1;
    consensus.nBip66Height = 1;
    consensus.nCsvHeight = 1;
    consensus.nSegwitHeight = 1;
    consensus.nBlake2bHeight = 150308;
    consensus.blake2b_headline.clear();
    consensus.nRdtsExpiryTime = 1791903600; // 2026-10-13 15:00:00 UTC
    consensus.nActivationThreshold = 1512;  // 75% of 2016
    consensus.nMinerConfirmationWindow = 2016;
    auto& dummy = consensus.deployments[Consensus::DEPLOYMENT_TESTDUMMY];
    dummy.bit = 28;
    dummy.nStartTime = VersionBitsDeployment::NEVER_ACTIVE;
    dummy.nTimeout = VersionBitsDeployment::NO_TIMEOUT;
    dummy.min_activation_height = 0;
    auto& taproot = consensus.deployments[Consensus::DEPLOYMENT_TAPROOT];
    taproot.bit = 2;
    // ALWAYS_ACTIVE skips the signalling process, so the bit, the timeout and the activation
    // threshold have no part in when these rules apply here.
    taproot.nStartTime = VersionBitsDeployment::ALWAYS_ACTIVE;
    taproot.nTimeout = VersionBitsDeployment::NO_TIMEOUT;
    taproot.min_activation_height = 0;
    consensus.nPowLimit = uint256{"00000000ffffffffffffffffffffffffffffffffffffffffffffffffffffffff"};
    consensus.fAllowMinDifficultyBlocks = true;
    consensus.fEnforceBip94 = true;
    consensus.fNoRetargeting = false;
    consensus.nTargetSpacing = 600;
    consensus.nTargetTimespan = 1209600;
    consensus.nMinimumChainWork = uint256{"0000000000000000000000000000000000000000000001d6dce8651b6094e4c1"};
    consensus.hashAssumeValid = uint256{"0000000000003ed4f08dbdf6f7d6b271a6bcffce25675cb40aa9fa43179a89f3"};

    messageStart = {0x1c, 0x16, 0x3f, 0x28};
    defaultPort = 48333;
    pruneAfterHeight = 1000;
    assumedBlockchainSize = 11;
    assumedChainStateSize = 1;

    static constexpr std::string_view TEXT{"03/May/2024 000000000000000000001ebd58c244970b3aa9d783bb001011fbe8ea8e98e00e"};
    static constexpr unsigned char ZERO_KEY[33]{};
    CScript output_script;
    output_script.PushData(ZERO_KEY) << OP_CHECKSIG;
    // Both the text and the output script differ from the default ones, so the merkle root differs
    // too. That is why the check below takes its own literal and not DEFAULT_GENESIS_MERKLE_ROOT.
    genesis = MakeGenesisBlock(TEXT, output_script, 1714777860, 393743547, 0x1d00ffff, GENESIS_REWARD);
    consensus.hashGenesisBlock = genesis.GetHash();
    CheckGenesis(consensus, genesis, uint256{"00000000da84f2bafbbc53dee25a72ae507ff4914b867c565be350b0da8bf043"},
                 uint256{"7aa0a7ae1e223414cb807e40cd57e667b718e42aaf9306db9102fe28912b7b4e"});

    seeds.clear();
    fixedSeeds.clear();
    addressPrefixes = TEST_ADDRESS_PREFIXES;
    bech32Hrp = "zk";
    defaultConsistencyChecks = false;
    mockableChain = false;
    checkpoints = {{0, uint256{}}};
    snapshots.clear();
    txStats = ChainTxStats{.time = 1741070246, .tx_count = 7653966, .tx_rate = 1.239174414591965};
}

/** Signet: the global default one, or a custom one given by its challenge. */
void CChainParams::SigNetParams(const SigNetOptions& options)
{
    static constexpr int64_t TARGET_TIMESPAN{1209600};
    // Ensures at compile time that the longest accepted block time still leaves at least one block
    // per difficulty period. The integer division would otherwise give 0 for the largest block
    // times, and a period of 0 blocks cannot be used as a divisor.
    static_assert(TARGET_TIMESPAN / MAX_SIGNET_BLOCK_TIME >= 1);
    // Runs before any member is written. A block time of 0 would later be a zero divisor when the
    // timespan is divided by the spacing, and a negative one would give a negative period.
    if (options.block_time <= 0 || options.block_time > MAX_SIGNET_BLOCK_TIME) {
        throw std::runtime_error(tinyformat::formatString("Signet block time %d is out of range (1 to %d seconds)",
                                                          options.block_time, MAX_SIGNET_BLOCK_TIME));
    }

    std::vector<uint8_t> challenge;
    // Both lists start empty. The fixed seeds stay so, while the seeds may be replaced further
    // down when the options bring their own.
    fixedSeeds.clear();
    seeds.clear();
    // Without a challenge this is the shared public signet, whose existing history supplies the
    // minimum work, the assumed-valid block and the statistics. A custom challenge means a
    // separate chain to which that history does not apply, so the other branch resets those
    // values.
    if (!options.challenge) {
        static constexpr unsigned char DEFAULT_CHALLENGE[71]{
            0x51, 0x21, 0x03, 0xad, 0x5e, 0x0e, 0xda, 0xd1, 0x8c, 0xb1, 0xf0, 0xfc, 0x0d, 0x28, 0xa3,
            0xd4, 0xf1, 0xf3, 0xe4, 0x45, 0x64, 0x03, 0x37, 0x48, 0x9a, 0xbb, 0x10, 0x40, 0x4f, 0x2d,
            0x1e, 0x08, 0x6b, 0xe4, 0x30, 0x21, 0x03, 0x59, 0xef, 0x50, 0x21, 0x96, 0x4f, 0xe2, 0x2d,
            0x6f, 0x8e, 0x05, 0xb2, 0x46, 0x3c, 0x95, 0x40, 0xce, 0x96, 0x88, 0x3f, 0xe3, 0xb2, 0x78,
            0x76, 0x0f, 0x04, 0x8f, 0x51, 0x89, 0xf2, 0xe6, 0xc4, 0x52, 0xae};
        challenge.assign(std::begin(DEFAULT_CHALLENGE), std::end(DEFAULT_CHALLENGE));
        consensus.nMinimumChainWork = uint256{"000000000000000000000000000000000000000000000000000002b517f3d1a1"};
        consensus.hashAssumeValid = uint256{"000000895a110f46e59eb82bbc5bfb67fa314656009c295509c21b4999f5180a"};
        txStats = ChainTxStats{.time = 1741019645, .tx_count = 16540736, .tx_rate = 1.064918879911595};
        assumedBlockchainSize = 9;
        assumedChainStateSize = 1;
    } else {
        // A challenge that is present but empty also ends up here, because the test above asks
        // whether one was given, not what it contains.
        challenge = *options.challenge;
        consensus.nMinimumChainWork = uint256{};
        consensus.hashAssumeValid = uint256{};
        txStats = ChainTxStats{};
        assumedBlockchainSize = 0;
        assumedChainStateSize = 0;
        LogInfo("Signet with challenge %s\n", HexStrOf(challenge));
    }
    // Replaces the list and does not add to it. It applies to the default signet as well as to
    // custom ones.
    if (options.seeds) seeds = *options.seeds;

    chainKind = ChainKind::SIGNET;
    consensus.fSignetBlocks = true;
    consensus.signet_challenge = challenge;
    consensus.nHalvingInterval = 210000;
    consensus.nBip34Height = 1;
    consensus.hashBip34Block = uint256{};
    consensus.nBip65Height = 1;
    consensus.nBip66Height = 1;
    consensus.nCsvHeight = 1;
    consensus.nSegwitHeight = 1;
    consensus.nActivationThreshold = 1815; // 90% of 2016
    consensus.nMinerConfirmationWindow = 2016;
    auto& dummy = consensus.deployments[Consensus::DEPLOYMENT_TESTDUMMY];
    dummy.bit = 28;
    dummy.nStartTime = VersionBitsDeployment::NEVER_ACTIVE;
    dummy.nTimeout = VersionBitsDeployment::NO_TIMEOUT;
    dummy.min_activation_height = 0;
    auto& taproot = consensus.deployments[Consensus::DEPLOYMENT_TAPROOT];
    taproot.bit = 2;
    taproot.nStartTime = VersionBitsDeployment::ALWAYS_ACTIVE;
    taproot.nTimeout = VersionBitsDeployment::NO_TIMEOUT;
    taproot.min_activation_height = 0;
    // Exactly the target encoded by the genesis bits 0x1e0377ae: the size byte 0x1e is 30 of 32
    // bytes, which leaves two leading zero bytes, followed by the mantissa 0377ae. The genesis
    // block therefore sits right at this chain's limit.
    consensus.nPowLimit = uint256{"00000377ae000000000000000000000000000000000000000000000000000000"};
    consensus.fAllowMinDifficultyBlocks = false;
    consensus.fEnforceBip94 = false;
    consensus.fNoRetargeting = false;
    // The timespan is fixed, so the block time decides how many blocks make up a difficulty
    // period: 600 seconds gives 2016, 60 seconds gives 20160. The confirmation window above stays
    // at 2016 either way.
    consensus.nTargetSpacing = options.block_time;
    consensus.nTargetTimespan = TARGET_TIMESPAN;

    // Signets with different challenges must never accept each other's messages.
    HashWriter h{};
    // Reads the member, so it must stay below the assignment of signet_challenge; hashing it
    // earlier would give the same message start to every challenge.
    h << consensus.signet_challenge;
    const uint256 hash = h.DoubleHash();
    // Takes the leading bytes of the hash in storage order, which is the reverse of the order in
    // which a uint256 is printed.
    std::copy_n(hash.begin(), messageStart.size(), messageStart.begin());

    defaultPort = 38333;
    pruneAfterHeight = 1000;

    // The tabled nonce 14070749 misses the target of its bits; the first nonce above it that
    // meets it.
    genesis = MakeDefaultGenesisBlock(1598918400, 22581356, 0x1e0377ae, GENESIS_REWARD);
    // The challenge is no part of the genesis block, so all signets have this same genesis hash.
    // They are told apart by the message start derived above, not by the genesis.
    consensus.hashGenesisBlock = genesis.GetHash();
    CheckGenesis(consensus, genesis, uint256{"000000cd2d6cbb5c4469e39bde7c86ca525b4dd535aaf3d92050465d41b5f70e"},
                 DEFAULT_GENESIS_MERKLE_ROOT);

    snapshots = {{
        .height = 160000,
        .utxo_hash = uint256{"fe0a44309b74d6b5883d246cb419c6221bcccf0b308c9b59b7d70783dbdf928a"},
        .chain_tx_count = 2289496,
        .blockhash = uint256{"0000003ca3c99aff040f2563c2ad8f8ec88bd0fd6b8f0895cfaf1ef90353a62c"},
    }};
    addressPrefixes = TEST_ADDRESS_PREFIXES;
    bech32Hrp = "zk";
    defaultConsistencyChecks = false;
    mockableChain = false;
}

/** Private chain for regression tests, its fork schedule shaped by options. */
void CChainParams::RegTestParams(const RegTestOptions& opts)
{
    chainKind = ChainKind::REGTEST;
    consensus.fSignetBlocks = false;
    consensus.signet_challenge.clear();
    // Short enough for a test to mine through several halvings.
    consensus.nHalvingInterval = 150;
    // The fork heights from here to segwit are defaults; the loop over opts.activation_heights
    // below can overwrite each of them, so it has to run after these lines.
    consensus.nBip34Height = 1;
    consensus.hashBip34Block = uint256{};
    consensus.nBip65Height = 1;
    consensus.nBip66Height = 1;
    consensus.nCsvHeight = 1;
    // Height 0 includes the genesis block, unlike the other forks here, which begin one block
    // later.
    consensus.nSegwitHeight = 0;
    consensus.nActivationThreshold = 108; // 75% of 144
    consensus.nMinerConfirmationWindow = 144;
    auto& dummy = consensus.deployments[Consensus::DEPLOYMENT_TESTDUMMY];
    dummy.bit = 28;
    // A start time in the past lets this deployment go through signalling on regtest, whereas the
    // other chains set it to NEVER_ACTIVE.
    dummy.nStartTime = 0;
    dummy.nTimeout = VersionBitsDeployment::NO_TIMEOUT;
    dummy.min_activation_height = 0;
    auto& taproot = consensus.deployments[Consensus::DEPLOYMENT_TAPROOT];
    taproot.bit = 2;
    taproot.nStartTime = VersionBitsDeployment::ALWAYS_ACTIVE;
    taproot.nTimeout = VersionBitsDeployment::NO_TIMEOUT;
    taproot.min_activation_height = 0;
    // The genesis bits 0x207fffff expand to a target starting 7fffff, just within this limit.
    // About every second hash meets such a target, so blocks are found almost at once.
    consensus.nPowLimit = uint256{"7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"};
    consensus.fAllowMinDifficultyBlocks = true;
    consensus.fEnforceBip94 = opts.enforce_bip94;
    consensus.fNoRetargeting = true;
    consensus.nTargetSpacing = 600;
    // 86400 / 600 gives 144 blocks, which matches nMinerConfirmationWindow above.
    consensus.nTargetTimespan = 86400;
    consensus.nMinimumChainWork = uint256{};
    consensus.hashAssumeValid = uint256{};

    messageStart = {0xfa, 0xbf, 0xb5, 0xda};
    defaultPort = 18444;
    pruneAfterHeight = opts.fastprune ? 100 : 1000;
    assumedBlockchainSize = 0;
    assumedChainStateSize = 0;

    // Heights are stored as given, without a range check. The switch has no default branch, so a
    // deployment that it does not list is passed over silently.
    for (const auto& [dep, height] : opts.activation_heights) {
        switch (dep) {
        case Consensus::BURIED_BIP34: consensus.nBip34Height = height; break;
        case Consensus::BURIED_BIP65: consensus.nBip65Height = height; break;
        case Consensus::BURIED_BIP66: consensus.nBip66Height = height; break;
        case Consensus::BURIED_CSV: consensus.nCsvHeight = height; break;
        case Consensus::BURIED_SEGWIT: consensus.nSegwitHeight = height; break;
        case Consensus::BURIED_BLAKE2B: consensus.nBlake2bHeight = height; break;
        }
    }
    // This method gives the headline and the expiry time no value of its own, so without an option
    // both keep what the object was constructed with.
    if (opts.blake2b_headline) consensus.blake2b_headline = *opts.blake2b_headline;
    if (opts.rdts_expiry) consensus.nRdtsExpiryTime = *opts.rdts_expiry;

    // Overwrites the timing and threshold of a deployment set up above but leaves its bit alone.
    // The position is used directly as an index and must be one of the deployments.
    for (const auto& [pos, vb] : opts.version_bits_parameters) {
        auto& dep = consensus.deployments[pos];
        dep.nStartTime = vb.start_time;
        dep.nTimeout = vb.timeout;
        dep.min_activation_height = vb.min_activation_height;
        dep.max_activation_height = vb.max_activation_height;
        dep.active_duration = vb.active_duration;
        // NO_HEIGHT_LIMIT marks an unlimited duration and is exempt. Any other duration must cover
        // whole confirmation windows: with 144 blocks, 288 passes, while 200 leaves a remainder of
        // 56 and throws. The fields are already written by then, but MakeRegTest discards the
        // half-filled object when the exception passes through it.
        if (vb.active_duration != VersionBitsDeployment::NO_HEIGHT_LIMIT &&
            static_cast<uint32_t>(vb.active_duration) % consensus.nMinerConfirmationWindow != 0) {
            throw std::runtime_error(
                tinyformat::formatString("active_duration (%d) must be a multiple of nMinerConfirmationWindow (%d)",
                                         vb.active_duration, consensus.nMinerConfirmationWindow));
        }
        // Belongs to this one deployment; consensus.nActivationThreshold keeps the value set
        // above.
        dep.threshold = vb.threshold;
    }

    // The tabled nonce 0 misses the target of its bits; 2 is the first nonce that meets it.
    genesis = MakeDefaultGenesisBlock(1758009600, 2, 0x207fffff, GENESIS_REWARD);
    consensus.hashGenesisBlock = genesis.GetHash();
    CheckGenesis(consensus, genesis, uint256{"3143d19c5337f79258f244a469d34d283d917a2451a1b1309208042174b049d5"},
                 DEFAULT_GENESIS_MERKLE_ROOT);

    fixedSeeds.clear();
    seeds = {"seed.regtest.invalid."}; // a reserved domain: never resolves
    defaultConsistencyChecks = true;
    mockableChain = true;
    checkpoints = {{0, consensus.hashGenesisBlock}};
    // Blocks of the deterministic chain that the functional-test framework mines (coinbase-only below
    // the coinbase maturity, so height + 1 transactions); the framework computes both hashes from the
    // blocks it decodes itself.
    snapshots = {
        {
            .height = 110,
            .utxo_hash = uint256{"b6f73225bb6c7f971d991e5a7cdbe3d9292f530cb0949017bd7e58b9dfba8b5e"},
            .chain_tx_count = 111,
            .blockhash = uint256{"0fb37249c8991a438f860cce8e45d04db20eba8e9bd99bdcfa95828b63dd0f96"},
        },
        {
            .height = 200,
            .utxo_hash = uint256{"8486ddab62830e371523597b47dc154878e62c3d40807e2e27f346f383ab357e"},
            .chain_tx_count = 201,
            .blockhash = uint256{"12f6d85695ffdb2d3f29e63cdb79a8919b0bc61ae71fd140f7a8835f49a07669"},
        },
        {
            .height = 299,
            .utxo_hash = uint256{"30048896d31126ef77299bc27d868534b7bb2b0bf3d67e9b304e3a2b179dc1d3"},
            .chain_tx_count = 300,
            .blockhash = uint256{"428811449e0ee77a4d913c023712bd210f0b5f3e418d63bd52450ddad034a132"},
        },
    };
    txStats = ChainTxStats{};
    addressPrefixes = TEST_ADDRESS_PREFIXES;
    // The Base58 prefixes are shared with the test chains, but this prefix is regtest's own, so
    // its bech32 addresses can be recognized.
    bech32Hrp = "kvrt";
}

// Fills a mutable object and hands it out as a pointer to const, so callers cannot change the
// parameters afterwards; the four functions below work the same way. Each call builds a new object
// and also builds, hashes and checks the genesis block again.
std::unique_ptr<const CChainParams> CChainParams::MakeMain()
{
    std::unique_ptr<CChainParams> params{new CChainParams()};
    params->MainNetParams();
    return params;
}

std::unique_ptr<const CChainParams> CChainParams::MakeTestNet3()
{
    std::unique_ptr<CChainParams> params{new CChainParams()};
    params->TestNetParams();
    return params;
}

std::unique_ptr<const CChainParams> CChainParams::MakeTestNet4()
{
    std::unique_ptr<CChainParams> params{new CChainParams()};
    params->TestNet4Params();
    return params;
}

// A block time outside the accepted range makes this throw std::runtime_error; the unique_ptr then
// frees the unfinished object.
std::unique_ptr<const CChainParams> CChainParams::MakeSigNet(const SigNetOptions& options)
{
    std::unique_ptr<CChainParams> params{new CChainParams()};
    params->SigNetParams(options);
    return params;
}

// Throws std::runtime_error when a version-bits option has an active duration that is not a whole
// number of confirmation windows.
std::unique_ptr<const CChainParams> CChainParams::MakeRegTest(const RegTestOptions& options)
{
    std::unique_ptr<CChainParams> params{new CChainParams()};
    params->RegTestParams(options);
    return params;
}

// Finds the chain by comparing the bytes with the message start of all five chains. Every call
// builds all five parameter sets, genesis checks included, so it is costly for a simple lookup and
// a caller that needs it often should keep the result.
std::optional<ChainKind> ChainKindForMessageStart(const MessageStartBytes& message)
{
    // Declared with auto, so the bytes are copied; the parameter object is a temporary that is
    // destroyed at the end of the statement.
    const auto main_start = CChainParams::MakeMain()->MessageStart();
    const auto test_start = CChainParams::MakeTestNet3()->MessageStart();
    const auto test4_start = CChainParams::MakeTestNet4()->MessageStart();
    // The regtest options do not touch the message start, so empty options are enough to recognize
    // any regtest setup.
    const auto regtest_start = CChainParams::MakeRegTest({})->MessageStart();
    // Computed from the signet challenge and not a fixed constant. With empty options it stands
    // for the default signet alone.
    const auto signet_start = CChainParams::MakeSigNet({})->MessageStart();

    if (message == main_start) return ChainKind::MAIN;
    if (message == test_start) return ChainKind::TESTNET;
    if (message == test4_start) return ChainKind::TESTNET4;
    if (message == regtest_start) return ChainKind::REGTEST;
    if (message == signet_start) return ChainKind::SIGNET;
    // Also the answer for a signet with a custom challenge, since its bytes come from that
    // challenge and match none of the five. Callers must not take it to mean that the bytes are
    // malformed.
    return std::nullopt;
}
