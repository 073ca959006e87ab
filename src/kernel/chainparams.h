// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_KERNEL_CHAINPARAMS_H
#define VESSARO_KERNEL_CHAINPARAMS_H

#include <consensus/amount.h>
#include <consensus/params.h>
#include <primitives/block.h>
#include <script/script.h>
#include <uint256.h>
#include <util/chaintype.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

/** The first four bytes of every peer-to-peer message of a chain. */
using MessageStartBytes = std::array<uint8_t, 4>;

/** A known UTXO set snapshot. */
struct SnapshotData {
    int32_t height;
    uint256 utxo_hash;           //!< hash of the serialized UTXO set at that height
    uint64_t chain_tx_count;     //!< transactions up to and including the snapshot block
    uint256 blockhash;           //!< the snapshot block
};

/** Chain statistics for progress estimates. */
struct ChainTxStats {
    int64_t time{0};     //!< UNIX time of the last known data point
    uint64_t tx_count{0}; //!< transactions up to that point
    double tx_rate{0};   //!< transactions per second after it
};

/** Slots of the base58 address and key prefixes. */
enum Base58PrefixKind {
    KEY_HASH_ADDRESS,
    SCRIPT_HASH_ADDRESS,
    WIF_SECRET,
    EXTENDED_PUBLIC,
    EXTENDED_SECRET,
    BASE58_PREFIX_KIND_COUNT,
};

/**
 * Everything that differs between the chains the node can run on. Built on the heap by one of
 * the factories, never copied, immutable afterwards and read by every thread without a lock.
 */
class CChainParams
{
public:
    /** Options of a custom signet. */
    struct SigNetOptions {
        std::optional<std::vector<uint8_t>> challenge{};
        std::optional<std::vector<std::string>> seeds{};
        int64_t block_time{600};
    };

    /** Version-bits parameters given on the command line of the regression-test chain. */
    struct VersionBitsParameters {
        int64_t start_time;
        int64_t timeout;
        int32_t min_activation_height{0};
        int32_t max_activation_height{Consensus::VersionBitsDeployment::NO_HEIGHT_LIMIT};
        int32_t active_duration{Consensus::VersionBitsDeployment::NO_HEIGHT_LIMIT};
        int32_t threshold{0};
    };

    /** Options of the regression-test chain. */
    struct RegTestOptions {
        std::unordered_map<Consensus::DeploymentPosition, VersionBitsParameters> version_bits_parameters{};
        std::unordered_map<Consensus::BuriedDeploymentKind, int32_t> activation_heights{};
        bool fastprune{false};
        bool enforce_bip94{false};
        std::optional<int64_t> rdts_expiry{};
        std::optional<std::vector<unsigned char>> blake2b_headline{};
    };

    CChainParams(const CChainParams&) = delete;
    CChainParams& operator=(const CChainParams&) = delete;

    const Consensus::Params& GetConsensus() const { return consensus; }
    const MessageStartBytes& MessageStart() const { return messageStart; }
    uint16_t GetDefaultPort() const { return defaultPort; }
    uint64_t PruneAfterHeight() const { return pruneAfterHeight; }
    /** Expected size of the block files, in GB. */
    uint64_t AssumedBlockchainSize() const { return assumedBlockchainSize; }
    /** Expected size of the chain state, in GB. */
    uint64_t AssumedChainStateSize() const { return assumedChainStateSize; }
    const std::vector<std::string>& Seeds() const { return seeds; }
    const std::vector<unsigned char>& AddressPrefix(Base58PrefixKind kind) const { return addressPrefixes[kind]; }
    const std::string& Bech32Hrp() const { return bech32Hrp; }
    ChainKind GetChainKind() const { return chainKind; }
    const CBlock& GenesisBlock() const { return genesis; }
    /** Fallback peers: records {network id, compact-size length, address, big-endian port}. */
    const std::vector<uint8_t>& FixedSeeds() const { return fixedSeeds; }
    bool DefaultConsistencyChecks() const { return defaultConsistencyChecks; }
    bool IsMockableChain() const { return mockableChain; }
    const std::map<int, uint256>& Checkpoints() const { return checkpoints; }
    const std::vector<SnapshotData>& Snapshots() const { return snapshots; }
    const ChainTxStats& TxStats() const { return txStats; }

    /** Heights of the known snapshots, in table order. */
    std::vector<int32_t> SnapshotHeights() const;

    static std::unique_ptr<const CChainParams> MakeMain();
    static std::unique_ptr<const CChainParams> MakeTestNet3();
    static std::unique_ptr<const CChainParams> MakeTestNet4();
    /** Throws std::runtime_error for a block time the difficulty rules cannot work with. */
    static std::unique_ptr<const CChainParams> MakeSigNet(const SigNetOptions& options);
    /** Throws std::runtime_error for an invalid active_duration. */
    static std::unique_ptr<const CChainParams> MakeRegTest(const RegTestOptions& options);

private:
    CChainParams() = default;

    // The builders of the five chains: each fills a default-constructed object.
    void MainNetParams();
    void TestNetParams();
    void TestNet4Params();
    void SigNetParams(const SigNetOptions& options);
    void RegTestParams(const RegTestOptions& opts);

    Consensus::Params consensus;
    MessageStartBytes messageStart{};
    uint16_t defaultPort{0};
    uint64_t pruneAfterHeight{0};
    uint64_t assumedBlockchainSize{0};
    uint64_t assumedChainStateSize{0};
    std::vector<std::string> seeds;
    std::array<std::vector<unsigned char>, BASE58_PREFIX_KIND_COUNT> addressPrefixes;
    std::string bech32Hrp;
    ChainKind chainKind{ChainKind::MAIN};
    CBlock genesis;
    std::vector<uint8_t> fixedSeeds;
    bool defaultConsistencyChecks{false};
    bool mockableChain{false};
    std::map<int, uint256> checkpoints;
    std::vector<SnapshotData> snapshots;
    ChainTxStats txStats;
};

/**
 * Longest signet block time, in seconds. The difficulty rule scales (time - spacing x (height + 1))
 * by 2^16 in signed 64 bits; up to this spacing that never wraps for any 32-bit time and height,
 * and the adjustment interval (1209600 / spacing) stays at least one block.
 */
inline constexpr int64_t MAX_SIGNET_BLOCK_TIME{65534};

/** Reward of every chain's genesis block, in quintars. */
inline constexpr CAmount GENESIS_REWARD{50 * COIN};

/** A version-1 genesis block with one coinbase transaction paying reward to output_script. */
CBlock MakeGenesisBlock(std::string_view coinbase_text, const CScript& output_script, uint32_t time,
                        uint32_t nonce, uint32_t bits, CAmount reward);

/** The genesis block shared by main, testnet3, signet and the regression-test chain, which
 *  differ only in time, nonce and bits. */
CBlock MakeDefaultGenesisBlock(uint32_t time, uint32_t nonce, uint32_t bits, CAmount reward);

/** The built-in chain whose (default) message start this is, or nothing. Builds every chain's
 *  parameters, so it is meant for rare calls only. */
std::optional<ChainKind> ChainKindForMessageStart(const MessageStartBytes& message);

#endif // VESSARO_KERNEL_CHAINPARAMS_H
