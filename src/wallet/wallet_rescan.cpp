// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Finding the wallet's transactions in blocks it has not seen: the exclusive rescan, its fast
// variant over the block filter index, the rescan from a point in time, and the decisions taken
// when a loaded wallet is attached to the chain.

#include <wallet/wallet.h>

#include <blockfilter.h>
#include <chain.h>
#include <common/args.h>
#include <interfaces/handler.h>
#include <primitives/block.h>
#include <util/check.h>
#include <util/overflow.h>
#include <util/strencodings.h>
#include <util/translation.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <map>
#include <span>
#include <vector>

namespace wallet {
namespace {

//! Progress is signalled every this many blocks.
constexpr int PROGRESS_INTERVAL_BLOCKS{100};
constexpr auto PROGRESS_LOG_INTERVAL{std::chrono::seconds{60}};

/** The wallet's output scripts as a block filter is asked about them, extended as ranged key
 *  managers derive further during the scan. */
class RescanBlockFilterMatcher
{
public:
    explicit RescanBlockFilterMatcher(CWallet& wallet) : m_wallet{wallet}
    {
        assert(!m_wallet.IsLegacy());
        for (ScriptPubKeyMan* spkm : m_wallet.GetAllKeyManagers()) {
            auto* desc_spkm{dynamic_cast<DescriptorScriptPubKeyMan*>(spkm)};
            assert(desc_spkm != nullptr);
            AddKeyManagerScripts(*desc_spkm);
            if (desc_spkm->IsHierarchical()) m_range_ends.try_emplace(desc_spkm->KeyManagerId(), desc_spkm->CachedRangeEnd());
        }
    }

    void AddKeyManagerScripts(const DescriptorScriptPubKeyMan& spkm, int32_t minimum_index = 0)
    {
        bool added{false};
        for (const CScript& script : spkm.ScriptsFromIndex(minimum_index)) {
            if (!m_filter_set.emplace(script.begin(), script.end()).second) continue;
            m_element_ends.push_back(m_element_bytes.size() + script.size());
            m_element_bytes.insert(m_element_bytes.end(), script.begin(), script.end());
            added = true;
        }
        if (!added) return;
        // The bytes may have moved.
        m_elements.clear();
        size_t begin{0};
        for (const size_t end : m_element_ends) {
            m_elements.emplace_back(m_element_bytes.data() + begin, end - begin);
            begin = end;
        }
    }

    /** Adds what the ranged managers derived since the last look. */
    void RefreshScripts()
    {
        for (auto& [id, last_end] : m_range_ends) {
            auto* desc_spkm{dynamic_cast<DescriptorScriptPubKeyMan*>(m_wallet.FindKeyManagerById(id))};
            assert(desc_spkm != nullptr);
            const int32_t current_end{desc_spkm->CachedRangeEnd()};
            if (current_end > last_end) {
                AddKeyManagerScripts(*desc_spkm, last_end);
                last_end = current_end;
            }
        }
    }

    std::optional<bool> BlockMayMatch(const uint256& block_hash)
    {
        return m_wallet.chain().blockFilterMatchesAnyOf(BlockFilterType::BASIC, block_hash, m_elements);
    }

private:
    CWallet& m_wallet;
    std::map<uint256, int32_t> m_range_ends;
    FilterElementSet m_filter_set;
    // The set's elements once more, back to back: every block hashes all of them, and reading them
    // in a row is much faster than walking the set's scattered nodes.
    std::vector<unsigned char> m_element_bytes;
    std::vector<size_t> m_element_ends;
    std::vector<std::span<const unsigned char>> m_elements;
};

/** The height at which a crash test wants the process ended as a kill would end it, once a scan
 *  has written that block's records; no user-visible option sets it. */
std::optional<int> TestKillHeight()
{
    const char* text{std::getenv("VESSARO_TEST_KILL_RESCAN_AT")};
    if (!text) return std::nullopt;
    return ParseIntegral<int>(text);
}

/** The lowest height from which every block up to the tip is on disk, going no lower than `floor`. */
int LowestStoredHeight(interfaces::Chain& chain, int tip_height, int floor)
{
    int height{tip_height};
    while (height > floor && chain.haveBlockOnDisk(height - 1)) --height;
    return height;
}

} // namespace

bool WalletRescanReserver::TryReserve(bool with_passphrase)
{
    assert(!m_could_reserve);
    if (m_wallet.m_scanning.exchange(true)) return false;
    m_wallet.m_scan_uses_passphrase = with_passphrase;
    m_wallet.m_scan_started_at = std::chrono::steady_clock::now();
    m_wallet.m_scan_progress = 0;
    m_could_reserve = true;
    return true;
}

bool WalletRescanReserver::isReserved() const { return m_could_reserve && m_wallet.m_scanning; }

WalletRescanReserver::~WalletRescanReserver()
{
    if (!m_could_reserve) return;
    m_wallet.m_scanning = false;
    m_wallet.m_scan_uses_passphrase = false;
}

CWallet::ScanResult CWallet::ScanForWalletTransactions(const uint256& start_block, int start_height,
                                                       std::optional<int> max_height,
                                                       const WalletRescanReserver& reserver, bool update,
                                                       bool save_progress)
{
    auto current_time{reserver.CurrentTime()};
    const auto start_time{current_time};
    assert(reserver.isReserved());
    const std::optional<int> kill_height{TestKillHeight()};

    std::unique_ptr<RescanBlockFilterMatcher> matcher;
    if (!IsLegacy() && chain().hasBlockFilterIndex(BlockFilterType::BASIC)) {
        matcher = std::make_unique<RescanBlockFilterMatcher>(*this);
    }
    WalletLogPrintf("Rescan started from block %s... (%s)\n", start_block.ToString(),
                    matcher ? "fast variant using block filters" : "slow variant inspecting all blocks");

    m_abort_rescan = false;
    const std::string title{tinyformat::formatString("%s %s", GetLogDisplayName(), TranslateLiteral("Rescanning…").translated)};
    NotifyProgress(title, 0);

    uint256 tip_hash{WITH_LOCK(m_wallet_mutex, return GetLastBlockHash())};
    uint256 end_hash{tip_hash};
    if (max_height) chain().findAncestorByHeight(tip_hash, *max_height, interfaces::FoundBlock().hash(end_hash));
    const double progress_begin{chain().guessVerificationProgress(start_block)};
    double progress_end{chain().guessVerificationProgress(end_hash)};
    double progress_current{progress_begin};
    int block_height{start_height};
    uint256 block_hash{start_block};
    ScanResult result;

    while (!m_abort_rescan && !chain().shutdownRequested()) {
        if (progress_end - progress_begin > 0.0) {
            m_scan_progress = (progress_current - progress_begin) / (progress_end - progress_begin);
            if (block_height % PROGRESS_INTERVAL_BLOCKS == 0) {
                NotifyProgress(title, std::max(1, std::min(99, static_cast<int>(m_scan_progress * 100))));
            }
        } else {
            m_scan_progress = 0;
        }
        const bool next_interval{reserver.CurrentTime() >= current_time + PROGRESS_LOG_INTERVAL};
        if (next_interval) {
            current_time = reserver.CurrentTime();
            WalletLogPrintf("Still rescanning. At block %d. Progress=%f\n", block_height, progress_current);
        }

        bool fetch_block{true};
        if (matcher) {
            matcher->RefreshScripts();
            const std::optional<bool> matches{matcher->BlockMayMatch(block_hash)};
            if (matches) {
                if (*matches) {
                    LogDebug(VXLog::SCAN, "Fast rescan: inspect block %d [%s] (filter matched)\n", block_height,
                             block_hash.ToString());
                } else {
                    result.last_scanned_block_hash = block_hash;
                    result.last_scanned_block_height = block_height;
                    fetch_block = false;
                }
            } else {
                LogDebug(VXLog::SCAN, "Fast rescan: inspect block %d [%s] (WARNING: block filter not found!)\n",
                         block_height, block_hash.ToString());
            }
        }

        uint256 next_block_hash;
        bool next_block{false};
        bool block_still_active{false};
        interfaces::FoundBlock next{interfaces::FoundBlock().hash(next_block_hash)};
        chain().findBlock(block_hash, interfaces::FoundBlock().inActiveChain(block_still_active).nextBlock(next));
        next_block = next.found;

        if (fetch_block) {
            CBlock block;
            chain().findBlock(block_hash, interfaces::FoundBlock().data(block));
            if (!block.vtx.empty()) {
                LOCK(m_wallet_mutex);
                // Asked again now, with the wallet locked: the answer of the lookup above may be
                // stale by the time the block's data is read, and a block recorded after it left
                // the active chain would confirm its transactions in a block the chain no longer
                // holds. A reorganisation after this answer reaches the wallet as notifications,
                // which wait for the lock and so come after these records.
                block_still_active = false;
                chain().findBlock(block_hash, interfaces::FoundBlock().inActiveChain(block_still_active));
                if (!block_still_active) {
                    result.last_failed_block = block_hash;
                    result.status = ScanResult::SCAN_FAILURE;
                    break;
                }
                // One database transaction for the block, as a connected block has: every record,
                // address-book entry and key-manager top-up it causes is one commit, not one each.
                WriteChainChanges([&]() EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex) {
                    for (size_t i{0}; i < block.vtx.size(); ++i) {
                        SyncChainTransaction(block.vtx[i],
                                             WalletTxConfirmed{block_hash, block_height, static_cast<int>(i)}, update,
                                             /*rescanning_old_block=*/true);
                    }
                    if (save_progress && next_interval) {
                        const CBlockLocator locator{chain().getActiveChainLocator(block_hash)};
                        if (!locator.vHave.empty()) {
                            WalletLogPrintf("Saving scan progress %d.\n", block_height);
                            WalletBatch batch{GetWalletDatabase()};
                            // A locator left behind costs the next load a longer scan, nothing more.
                            if (!batch.WriteBestBlockLocator(locator)) WalletLogPrintf("Unable to save the scan progress\n");
                        }
                    }
                });
                result.last_scanned_block_hash = block_hash;
                result.last_scanned_block_height = block_height;
                if (kill_height && block_height >= *kill_height) std::raise(SIGKILL);
            } else {
                // Not available, pruned for instance: whatever it held stays unknown.
                result.last_failed_block = block_hash;
                result.status = ScanResult::SCAN_FAILURE;
            }
        }

        if (max_height && block_height >= *max_height) break;
        {
            LOCK(m_wallet_mutex);
            // Blocks above the last processed one reach the wallet through the notifications.
            if (!next_block || block_height >= GetLastBlockHeight()) break;
        }
        block_hash = next_block_hash;
        ++block_height;
        progress_current = chain().guessVerificationProgress(block_hash);
        if (!max_height) {
            const uint256 now_tip{WITH_LOCK(m_wallet_mutex, return GetLastBlockHash())};
            if (now_tip != tip_hash) {
                tip_hash = now_tip;
                progress_end = chain().guessVerificationProgress(tip_hash);
            }
        }
    }

    if (!max_height) {
        WalletLogPrintf("Scanning current mempool transactions.\n");
        WITH_LOCK(m_wallet_mutex, chain().requestMempoolTransactions(*this));
    }
    NotifyProgress(title, 100);
    // A scan from the genesis block stopped before it read that block scanned nothing: it must not
    // be reported as completed, with no last block to name.
    const bool stopped_in_range{block_height != 0 || !result.last_scanned_block_height};
    if (stopped_in_range && m_abort_rescan) {
        WalletLogPrintf("Rescan aborted at block %d. Progress=%f\n", block_height, progress_current);
        result.status = ScanResult::SCAN_USER_ABORT;
    } else if (stopped_in_range && chain().shutdownRequested()) {
        WalletLogPrintf("Rescan interrupted by shutdown request at block %d. Progress=%f\n", block_height,
                        progress_current);
        result.status = ScanResult::SCAN_USER_ABORT;
    } else {
        WalletLogPrintf("Rescan completed in %15dms\n",
                        std::chrono::duration_cast<std::chrono::milliseconds>(reserver.CurrentTime() - start_time).count());
    }
    return result;
}

int64_t CWallet::RescanFromTime(int64_t start_time, const WalletRescanReserver& reserver, bool update)
{
    uint256 start_block;
    int start_height{0};
    const bool found{chain().findFirstBlockWithTimeAndHeight(SubtractSaturating(start_time, TIMESTAMP_WINDOW), 0,
                                                             interfaces::FoundBlock().hash(start_block).height(start_height))};
    WalletLogPrintf("%s: Rescanning last %i blocks\n", "RescanFromTime",
                    found ? WITH_LOCK(m_wallet_mutex, return GetLastBlockHeight()) - start_height + 1 : 0);
    if (found) {
        // The scan saves no progress, while the wallet's best block follows the tip: without this
        // record a crash in the scan would leave the range unscanned with nothing to show it.
        // A record that could not be written is cleared all the same, in case it landed.
        const bool recorded{RecordImportRescan(start_time).value_or(true)};
        const ScanResult result{ScanForWalletTransactions(start_block, start_height, /*max_height=*/std::nullopt,
                                                          reserver, update, /*save_progress=*/false)};
        // A scan that ended, aborted by the user or failing at a block it cannot read, has told the
        // caller so; one cut short by a shutdown is finished by the next load, as after a crash.
        const bool shut_down{!m_abort_rescan && chain().shutdownRequested()};
        if (recorded && !shut_down) ClearImportRescan();
        if (result.status == ScanResult::SCAN_FAILURE) {
            int64_t time_max{0};
            CHECK_NONFATAL(chain().findBlock(result.last_failed_block, interfaces::FoundBlock().maxTime(time_max)),
                           "chain().findBlock(result.last_failed_block, FoundBlock().maxTime(time_max))");
            return time_max + TIMESTAMP_WINDOW + 1;
        }
    }
    return start_time;
}

std::optional<bool> CWallet::RecordImportRescan(int64_t start_time)
{
    LOCK(m_wallet_mutex);
    WalletBatch batch{GetWalletDatabase()};
    int64_t recorded;
    // A range that a load could not scan yet (it had no chain) and that begins earlier stays, and
    // this scan does not clear it.
    if (batch.ReadImportRescan(recorded) && recorded <= start_time) return false;
    if (!batch.WriteImportRescan(start_time)) {
        WalletLogPrintf("Unable to record the range of the import's rescan\n");
        return std::nullopt;
    }
    return true;
}

void CWallet::ClearImportRescan()
{
    LOCK(m_wallet_mutex);
    WalletBatch batch{GetWalletDatabase()};
    if (!batch.EraseImportRescan()) WalletLogPrintf("Unable to clear the range of the import's rescan\n");
}

bool CWallet::AttachToChain(const std::shared_ptr<CWallet>& wallet, interfaces::Chain& chain, bool rescan_required,
                            bilingual_str& error)
{
    CWallet& w{*wallet};
    LOCK(w.m_wallet_mutex);
    Assert(!w.m_chain || w.m_chain == &chain, "!walletInstance->m_chain || walletInstance->m_chain == &chain");
    w.m_chain = &chain;

    CBlockLocator locator;
    const bool have_locator{WalletBatch{w.GetWalletDatabase()}.ReadBestBlockLocator(locator) && !locator.vHave.empty()};
    const std::optional<int> tip_height{chain.getHeight()};
    if (!g_process_args.GetBoolOption("-walletcrosschain", false) && have_locator && tip_height &&
        chain.getBlockHash(0) != locator.vHave.back()) {
        error = Untranslated("Wallet files should not be reused across chains. Restart vessarod with -walletcrosschain to override.");
        return false;
    }

    // Registered before the rescan: blocks connected meanwhile wait for the lock and follow it.
    {
        auto handler{chain.handleNotifications(std::shared_ptr<interfaces::Chain::Notifications>{wallet, &w})};
        LOCK(w.m_chain_handler_mutex);
        w.m_chain_handler = std::move(handler);
    }

    int rescan_height{0};
    if (!rescan_required && have_locator) {
        if (const std::optional<int> fork_height{chain.findLocatorFork(locator)}) rescan_height = *fork_height;
    }

    if (tip_height) {
        w.SetLastProcessedBlockInMemory(*tip_height, chain.getBlockHash(*tip_height));
    } else {
        w.SetLastProcessedBlockInMemory(-1, uint256{});
    }

    // An import whose rescan was cut short (a crash, a kill, a shutdown) left its range.
    std::optional<int> import_height;
    int64_t import_start{0};
    const bool import_recorded{tip_height && WalletBatch{w.GetWalletDatabase()}.ReadImportRescan(import_start)};
    if (import_recorded) {
        int height{0};
        // The recorded start, like the birth time below, is read from the file: the window must not
        // take a forged one past the range.
        if (chain.findFirstBlockWithTimeAndHeight(SubtractSaturating(import_start, TIMESTAMP_WINDOW), 0,
                                                  interfaces::FoundBlock().height(height))) {
            import_height = height;
        }
    }

    const bool catch_up{tip_height && *tip_height != rescan_height};
    if (catch_up) {
        // Nothing before the wallet's birth (less the window a block's time may be off) concerns it.
        int birth_height{0};
        if (chain.findFirstBlockWithTimeAndHeight(SubtractSaturating(w.GetBirthTime(), TIMESTAMP_WINDOW), rescan_height,
                                                  interfaces::FoundBlock().height(birth_height))) {
            rescan_height = birth_height;
        } else {
            rescan_height = *tip_height;
        }

        if (chain.havePruned() || chain.hasAssumedValidChain()) {
            const int block_height{LowestStoredHeight(chain, *tip_height, std::max(rescan_height, 0))};
            if (rescan_height != block_height) {
                if (chain.havePruned()) {
                    error = TranslateLiteral("Prune: last wallet synchronisation goes beyond pruned data. You need to -reindex (download the whole blockchain again in case of a pruned node)");
                } else {
                    error = tinyformat::formatBilingual(
                        "Error loading wallet. Wallet requires blocks to be downloaded, and software does not currently support loading wallets while blocks are being downloaded out of order when using assumeutxo snapshots. Wallet should be able to load successfully after node sync reaches height %s",
                        block_height);
                }
                return false;
            }
        }
    }

    if (import_height) {
        if (chain.havePruned() || chain.hasAssumedValidChain()) {
            // The import's own scan could not have read blocks that are not on disk either.
            import_height = LowestStoredHeight(chain, *tip_height, *import_height);
        }
        w.WalletLogPrintf("An import's rescan did not finish; rescanning from block %d\n", *import_height);
        rescan_height = std::min(rescan_height, *import_height);
    }

    if (catch_up || import_height) {
        chain.initMessage(TranslateLiteral("Rescanning…").translated);
        w.WalletLogPrintf("Rescanning last %i blocks (from block %i)...\n", *tip_height - rescan_height, rescan_height);
        WalletRescanReserver reserver{w};
        if (!reserver.TryReserve()) {
            error = TranslateLiteral("Failed to acquire rescan reserver during wallet initialization");
            return false;
        }
        const ScanResult result{w.ScanForWalletTransactions(chain.getBlockHash(rescan_height), rescan_height,
                                                            /*max_height=*/std::nullopt, reserver, /*update=*/true,
                                                            /*save_progress=*/true)};
        if (result.status != ScanResult::SCAN_SUCCESS || !result.last_scanned_block_height) {
            error = TranslateLiteral("Failed to rescan the wallet during initialization");
            return false;
        }
        w.SetLastProcessedBlock(*result.last_scanned_block_height, *result.last_scanned_block_hash);
    }
    // Scanned now, or no block of the chain lies in the range.
    if (import_recorded) w.ClearImportRescan();
    return true;
}

} // namespace wallet
