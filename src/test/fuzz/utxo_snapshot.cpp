// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <consensus/merkle.h>
#include <test/fuzz/chainman_fixture.h>
#include <test/fuzz/fuzz_input_dir.h>
#include <kernel/chainparams.h>
#include <kernel/notifications_interface.h>
#include <node/utxo_snapshot.h>
#include <kernel/coinstats.h>
#include <pow.h>
#include <streams.h>
#include <txdb.h>
#include <util/fs.h>
#include <util/result.h>
#include <util/signalinterrupt.h>
#include <validation.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ios>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// A snapshot file is outside input: its header is read with the checks of the loading command,
// then its body is loaded against a node that knows the header of the base block, in memory or into
// a snapshot directory on disk, where a leftover database, a file of another kind or a database
// that something else holds open may lie already. Any bytes must end in a clean refusal or a load
// that succeeds, never in a crash or a failed internal check. A refused load leaves the node as it
// was: one chain state with its cache budgets and its coins, no snapshot directory of its own
// making, and whatever else lay in the way untouched; and a second load of the same file on the
// same node is refused for the same reason. A load that succeeds leaves the snapshot chain state
// active on the base block with the set's coins and most of the budgets, and a second load is
// refused.
//
// Input: a first byte of 0 (which no snapshot starts with) asks for the valid snapshot of block 1's
// coins, which the pinned set hash matches; then one byte of set-up (as below) and edits of three
// bytes each: a 15-bit position and a byte XORed into the file there (or appended at its end), or,
// with the position's top bit set, a cut of the file at that position. Any other input is the file.
namespace {
/** Block 1 of the regression-test chain: a coinbase paying to OP_TRUE. */
CBlock BlockOne(const CChainParams& params)
{
    CMutableTransaction coinbase;
    coinbase.vin.emplace_back(COutPoint{});
    coinbase.vin[0].scriptSig = CScript{} << 1 << OP_0;
    coinbase.vout.emplace_back(50 * COIN, CScript{} << OP_1);
    CBlock block;
    block.nVersion = 0x20000000;
    block.hashPrevBlock = params.GenesisBlock().GetHash();
    block.nTime = params.GenesisBlock().nTime + 600;
    block.nBits = params.GenesisBlock().nBits;
    block.vtx.push_back(MakeTransactionRef(std::move(coinbase)));
    block.hashMerkleRoot = BlockTxMerkleRoot(block);
    while (!CheckProofOfWork(block.GetHash(), block.nBits, params.GetConsensus())) ++block.nNonce;
    return block;
}

/** What lies where the snapshot directory goes before the load. */
enum class InTheWay { NOTHING, LEFTOVER, FILE, HELD };

/** The first byte of the header's base hash chooses the set-up (the hash itself is replaced by
 *  block 1's when bit 0 is set): bit 1 loads on disk, bits 2 and 3 choose what is in the way. */
struct Setup {
    bool known_base;
    bool on_disk;
    InTheWay in_the_way;
};

Setup ReadSetup(const uint256& hash)
{
    const uint8_t b{hash.begin()[0]};
    const bool on_disk{(b & 2) != 0};
    return {(b & 1) != 0, on_disk, on_disk ? static_cast<InTheWay>((b >> 2) & 3) : InTheWay::NOTHING};
}

const COutPoint STRAY{Txid::FromUint256(uint256::ONE), 0};

/** The only coin at height 1: block 1's coinbase output. */
std::pair<COutPoint, Coin> BlockOneCoin(const CBlock& block_one)
{
    const CTransaction& coinbase{*block_one.vtx[0]};
    return {COutPoint{coinbase.GetHash(), 0}, Coin{coinbase.vout[0], 1, /*fCoinBase=*/true}};
}

/** The snapshot file of the set holding only block 1's coin, in the layout the dump writes. */
std::vector<uint8_t> ValidSnapshot(const fs::path& dir, const CChainParams& params, const CBlock& block_one)
{
    const fs::path path{dir / "valid_snapshot"};
    const auto [outpoint, coin]{BlockOneCoin(block_one)};
    {
        AutoFile out{fsbridge::fopen(path, "wb")};
        node::SnapshotMetadata{params.MessageStart(), block_one.GetHash(), 1}.Serialize(out);
        out << outpoint.hash;
        PutCompactSize(out, 1);
        PutCompactSize(out, outpoint.n);
        out << coin;
        if (out.fclose() != 0) std::abort();
    }
    std::ifstream in{path, std::ios::binary};
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>{in}, {}};
    fs::remove(path);
    return bytes;
}

/** The set hash a load computes for block 1's coin alone, from a database holding just that coin. */
uint256 BlockOneSetHash(node::BlockManager& blockman, const CBlock& block_one)
{
    CCoinsViewDB db{DBParams{.path = "", .cache_bytes = 1 << 16, .memory_only = true}, CoinsDBWriteOptions{}};
    CCoinsViewCache cache{&db};
    const auto [outpoint, coin]{BlockOneCoin(block_one)};
    cache.AddCoin(outpoint, Coin{coin}, false);
    cache.SetBestBlock(block_one.GetHash());
    if (!cache.Flush()) std::abort();
    const auto stats{kernel::ComputeUTXOStats(kernel::CoinStatsHashType::SERIALIZED_HASH, &db, blockman, {})};
    if (!stats) std::abort();
    return stats->utxo_set_hash;
}

/** The valid snapshot with the input's edits applied; the set-up byte comes first. */
std::vector<uint8_t> EditedSnapshot(std::vector<uint8_t> file, const uint8_t* edits, size_t size)
{
    for (size_t i{0}; i + 3 <= size; i += 3) {
        const uint16_t where{static_cast<uint16_t>(edits[i] | (edits[i + 1] << 8))};
        if (where & 0x8000) {
            file.resize((where & 0x7fff) % (file.size() + 1));
            continue;
        }
        const size_t pos{where % (file.size() + 1)};
        if (pos == file.size()) {
            file.push_back(edits[i + 2]);
        } else {
            file[pos] ^= edits[i + 2];
        }
    }
    return file;
}

/** A coins database with one stray coin at `path`, closed again unless the caller keeps it. */
std::unique_ptr<CCoinsViewDB> StrayDatabase(const fs::path& path)
{
    auto db{std::make_unique<CCoinsViewDB>(DBParams{.path = path, .cache_bytes = 1 << 16, .obfuscate = true},
                                           CoinsDBWriteOptions{})};
    CCoinsViewCache cache{db.get()};
    cache.AddCoin(STRAY, Coin{CTxOut{1, CScript{}}, 1, false}, false);
    cache.SetBestBlock(uint256::ONE);
    if (!cache.Flush()) std::abort();
    return db;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const FuzzInputDir input_dir{"fuzz_snapshot_"};
    const fs::path& dir{input_dir.Path()};
    const std::unique_ptr<const CChainParams> params{CChainParams::MakeRegTest({})};
    static const CBlock block_one{BlockOne(*params)};
    static const std::vector<uint8_t> valid{ValidSnapshot(dir, *params, block_one)};
    const bool built{size >= 2 && data[0] == 0};
    const std::vector<uint8_t> edited{built ? EditedSnapshot(valid, data + 2, size - 2) : std::vector<uint8_t>{}};
    const bool exactly_valid{built && edited == valid};
    const std::filesystem::path input{built ? WriteFuzzInput(dir, edited.data(), edited.size()) : WriteFuzzInput(dir, data, size)};

    AutoFile file{fsbridge::fopen(input, "rb")};
    node::SnapshotMetadata metadata{params->MessageStart(), {node::SNAPSHOT_VERSION}};
    try {
        metadata.Unserialize(file);
    } catch (const std::ios_base::failure&) {
        return 0;
    }
    // A built file keeps the base hash it carries; its set-up comes from the byte after the mark.
    uint256 setup_hash{metadata.m_base_blockhash};
    if (built) setup_hash.begin()[0] = static_cast<uint8_t>((data[1] & ~1) | (metadata.m_base_blockhash == block_one.GetHash()));
    const Setup setup{ReadSetup(setup_hash)};
    if (setup.known_base) metadata.m_base_blockhash = block_one.GetHash();

    ChainmanFixture node{*params, dir};
    ChainstateManager& chainman{node.chainman};
    BlockValidationState state;
    const std::vector<CBlockHeader> headers{block_one};
    if (!chainman.ProcessNewBlockHeaders(headers, true, state)) std::abort();
    static const uint256 set_hash{BlockOneSetHash(chainman.m_blockman, block_one)};
    auto& snapshots{const_cast<std::vector<SnapshotData>&>(params->Snapshots())};
    snapshots = {SnapshotData{1, set_hash, 2, block_one.GetHash()}};
    Chainstate& active{node.Active()};
    size_t tip_budget;
    size_t db_budget;
    {
        LOCK(::cs_main);
        // As after start-up: the active chain state holds the whole budgets.
        tip_budget = chainman.m_total_coinstip_cache = active.m_coinstip_cache_size_bytes;
        db_budget = chainman.m_total_coinsdb_cache = active.m_coinsdb_cache_size_bytes;
    }

    const std::filesystem::path snapshot_dir{std::filesystem::path{dir} / "chainstate_snapshot"};
    std::unique_ptr<CCoinsViewDB> holder;
    switch (setup.in_the_way) {
    case InTheWay::NOTHING: break;
    case InTheWay::LEFTOVER: (void)StrayDatabase(fs::path{snapshot_dir}); break;
    case InTheWay::FILE: FuzzScratch::WriteInput(fs::path{snapshot_dir}, data, 1); break;
    case InTheWay::HELD: holder = StrayDatabase(fs::path{snapshot_dir}); break;
    }

    struct Outcome {
        bool loaded{false};
        bool threw{false};
        std::string error;
    };
    const auto load{[&](AutoFile& body) {
        Outcome outcome;
        try {
            const auto result{chainman.ActivateSnapshot(body, metadata, /*in_memory=*/!setup.on_disk)};
            outcome.loaded = bool{result};
            if (result) {
                assert(*result && (*result)->GetBlockHash() == block_one.GetHash());
            } else {
                outcome.error = util::ErrorString(result).original;
            }
        } catch (const std::exception&) {
            outcome.threw = true;
        }
        return outcome;
    }};
    const Outcome first{load(file)};
    AutoFile again{fsbridge::fopen(input, "rb")};
    node::SnapshotMetadata{params->MessageStart(), {node::SNAPSHOT_VERSION}}.Unserialize(again);
    const Outcome second{load(again)};
    assert(second.error != "Another snapshot load is in progress");
    // With this node every check before the shrink passes for the known base, and fails for any
    // other: only then does the load reach the snapshot directory.
    const bool reached_directory{setup.known_base && setup.on_disk};
    // Only a database that cannot be made or opened throws.
    assert(first.threw == (reached_directory && (setup.in_the_way == InTheWay::FILE || setup.in_the_way == InTheWay::HELD)));
    // The valid file loads wherever its directory can be made.
    assert(first.loaded || first.threw || !exactly_valid);
    assert(node.notifications.fatal_errors == 0);
    if (first.loaded) {
        // A snapshot chain state may be activated once only.
        assert(second.error == "Can't activate a snapshot-based chainstate more than once");
        LOCK(::cs_main);
        assert(chainman.SnapshotBlockhash() == block_one.GetHash());
        assert(chainman.GetAll().size() == 2);
        Chainstate& snapshot{chainman.GetActiveChainstate()};
        assert(&snapshot != &active && chainman.m_blockman.m_snapshot_height == 1);
        assert(snapshot.m_chain.Height() == 1 && snapshot.CoinsTip().GetBestBlock() == block_one.GetHash());
        assert(snapshot.CoinsTip().HaveCoin(BlockOneCoin(block_one).first) && !snapshot.CoinsTip().HaveCoin(STRAY));
        // The budgets go to the snapshot chain state, a small share staying with the old one.
        const auto share{[](size_t total, double f) { return static_cast<size_t>(static_cast<double>(total) * f); }};
        assert(snapshot.m_coinstip_cache_size_bytes == share(tip_budget, 0.95));
        assert(snapshot.m_coinsdb_cache_size_bytes == share(db_budget, 0.95));
        assert(active.m_coinstip_cache_size_bytes == share(tip_budget, 0.05));
        assert(active.m_coinsdb_cache_size_bytes == share(db_budget, 0.05));
        assert(active.CoinsTip().GetBestBlock() == params->GenesisBlock().GetHash());
        if (setup.on_disk) {
            assert(std::filesystem::is_directory(snapshot_dir));
            assert(node::ReadSnapshotBaseBlockhash(fs::path{snapshot_dir}) == block_one.GetHash());
        } else {
            assert(!std::filesystem::exists(snapshot_dir));
        }
        chainman.CheckBlockIndex();
        return 0;
    }
    // A refused load gives its slot back: the same file loaded again on the same node meets what
    // the first met, never a load still in progress.
    assert(second.threw == first.threw && second.error == first.error);

    assert(!chainman.SnapshotBlockhash());
    {
        LOCK(::cs_main);
        assert(chainman.GetAll().size() == 1);
        assert(&chainman.GetActiveChainstate() == &active);
        assert(active.m_coinstip_cache_size_bytes == tip_budget);
        assert(active.m_coinsdb_cache_size_bytes == db_budget);
        assert(active.CoinsTip().GetBestBlock() == params->GenesisBlock().GetHash());
    }
    switch (setup.in_the_way) {
    case InTheWay::NOTHING:
        assert(!std::filesystem::exists(snapshot_dir));
        break;
    case InTheWay::LEFTOVER:
        // A load that reaches a leftover wipes it and takes it over, so its clean-up removes it;
        // one refused before leaves it untouched.
        if (reached_directory) {
            assert(!std::filesystem::exists(snapshot_dir));
        } else {
            const CCoinsViewDB leftover{
                DBParams{.path = fs::path{snapshot_dir}, .cache_bytes = 1 << 16, .obfuscate = true},
                CoinsDBWriteOptions{}};
            assert(leftover.HaveCoin(STRAY) && leftover.GetBestBlock() == uint256::ONE);
        }
        break;
    case InTheWay::FILE:
        assert(std::filesystem::is_regular_file(snapshot_dir) && std::filesystem::file_size(snapshot_dir) == 1);
        break;
    case InTheWay::HELD:
        assert(holder->HaveCoin(STRAY) && holder->GetBestBlock() == uint256::ONE);
        break;
    }
    chainman.CheckBlockIndex();
    return 0;
}
