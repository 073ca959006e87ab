// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// What follows a tip change: the tip log line, warnings about rules this software does not know,
// and the records and warning of an invalid chain.

#include <validation.h>

#include <logging.h>
#include <tinyformat.h>
#include <util/check.h>
#include <util/string.h>
#include <util/time.h>
#include <util/translation.h>

#include <array>
#include <cmath>
#include <mutex>

namespace {
//! Blocks of a scan beyond which the versions outside the version-bits scheme are recorded.
constexpr int UNRECOGNISED_VERSION_THRESHOLD{50};
//! Bits below this need more than 50 of the scanned blocks, the others more than 75.
constexpr int LOW_BITS_END{13};
constexpr int LOW_BITS_THRESHOLD{50};
constexpr int HIGH_BITS_THRESHOLD{75};
//! Bits 13 to 28: set outside a deployment, they break the version-bits protocol.
constexpr int32_t HIGH_VERSION_BITS_MASK{0x1fffe000};
//! Block versions up to this one predate version bits.
constexpr int32_t LAST_OLD_STYLE_VERSION{4};
//! An invalid chain this many tip blocks of work ahead raises the fork warning.
constexpr unsigned FORK_WARNING_BLOCKS{6};

double Log2Work(const CBlockIndex& index) { return std::log(index.nChainWork.ToDouble()) / std::log(2.0); }

UnknownVersionScan& ProcessVersionScan()
{
    static UnknownVersionScan scan;
    return scan;
}
} // namespace

void UnknownVersionScan::ResetProcessScanForTesting()
{
    // New tips scan under the main lock.
    LOCK(::cs_main);
    ProcessVersionScan() = UnknownVersionScan{};
}

void UnknownVersionScan::Scan(const CBlockIndex* tip, const std::function<int32_t(const CBlockIndex&)>& expected_version)
{
    std::array<int, VERSIONBITS_NUM_BITS> bit_counts{};
    int unrecognised{0};
    const CBlockIndex* index{tip};
    for (int i{0}; i < SCAN_BLOCKS && index; ++i, index = index->pprev) {
        const int32_t version{index->nVersion};
        if (version <= LAST_OLD_STYLE_VERSION) continue;
        if ((version & VERSIONBITS_TOP_MASK) != VERSIONBITS_TOP_BITS) {
            if (++unrecognised > UNRECOGNISED_VERSION_THRESHOLD) {
                if (m_version == NO_VERSION) {
                    m_version = version;
                } else if (m_version != version) {
                    m_version = MANY_VERSIONS;
                }
            }
            continue;
        }
        // Only a set bit can count, so a block that signals nothing needs no expected version,
        // whose computation walks the deployment states of its parent.
        if ((version & ~VERSIONBITS_TOP_MASK) == 0) continue;
        const int32_t expected{expected_version(*index)};
        for (int bit{0}; bit < VERSIONBITS_NUM_BITS; ++bit) {
            const int32_t mask{int32_t{1} << bit};
            if (!(version & mask) || (expected & mask)) continue;
            const int threshold{bit < LOW_BITS_END ? LOW_BITS_THRESHOLD : HIGH_BITS_THRESHOLD};
            if (++bit_counts[static_cast<size_t>(bit)] > threshold) m_bits.insert(static_cast<uint8_t>(bit));
        }
    }
}

void UpdateTipLog(const ChainstateManager& chainman, const CCoinsViewCache& coins_tip, const CBlockIndex* tip,
                  const std::string& func_name, const std::string& prefix, const std::string& warning_messages)
{
    LogPrintLevel_(VXLog::LogFlags::ALL, VXLog::Level::Info, /*should_ratelimit=*/false,
                   "%s%s: new best=%s height=%d version=0x%08x log2_work=%f tx=%lu date='%s' progress=%f "
                   "cache=%.1fMiB(%utxo)%s\n",
                   prefix, func_name, tip->GetBlockHash().ToString(), tip->nHeight, ((static_cast<uint32_t>(tip->nVersion) & 0x7fffffffU) | (tip->is_v2 ? 0x80000000U : 0U)), Log2Work(*tip),
                   tip->m_chain_tx_count, FormatIsoDateTime(tip->nTime), chainman.GuessVerificationProgress(tip),
                   static_cast<double>(coins_tip.DynamicMemoryUsage()) / 1048576.0, coins_tip.CachedEntryCount(),
                   warning_messages.empty() ? "" : tinyformat::formatString(" warning='%s'", warning_messages));
}

void Chainstate::UpdateTip(const CBlockIndex* pindexNew)
{
    AssertLockHeld(::cs_main);
    if (this != &m_chainman.GetActiveChainstate()) {
        if (pindexNew->nHeight % 2000 == 0) {
            UpdateTipLog(m_chainman, CoinsTip(), pindexNew, "UpdateTip", "[background validation] ", "");
        }
        return;
    }
    if (m_mempool) m_mempool->BumpTransactionsUpdated(1);

    const Consensus::Params& params{m_chainman.GetConsensus()};
    const auto expected_version{[&](const CBlockIndex& block) {
        return m_chainman.m_versionbits_cache.ComputeVersionToMine(block.pprev, params);
    }};
    kernel::Notifications& notifications{m_chainman.GetNotifications()};
    std::vector<bilingual_str> warnings;
    if (m_chainman.m_left_initial_download.load()) {
        // A threshold state is that of the last block of the previous period, so every tip of one
        // period has the same states: they are asked for again only when a tip of another period
        // (or of another branch) comes, not for each of the period's blocks.
        const int period{static_cast<int>(params.nMinerConfirmationWindow)};
        const CBlockIndex* period_end{pindexNew->GetAncestor(pindexNew->nHeight - ((pindexNew->nHeight + 1) % period))};
        auto& known{m_chainman.m_warning_bits_of_period};
        if (!known || known->first != period_end) {
            std::vector<int> bits;
            for (int bit{0}; bit < VERSIONBITS_NUM_BITS; ++bit) {
                const WarningBitsConditionChecker checker{m_chainman.m_versionbits_cache, bit};
                const DeploymentThresholdState state{
                    checker.GetStateFor(pindexNew, params, m_chainman.m_warning_caches[static_cast<size_t>(bit)])};
                if (state == DeploymentThresholdState::ACTIVE || state == DeploymentThresholdState::LOCKED_IN) {
                    bits.push_back(bit);
                }
            }
            known.emplace(period_end, std::move(bits));
        }
        for (const int bit : known->second) {
            const bilingual_str warning{tinyformat::formatBilingual(
                "WARNING: Unknown new rules activated (versionbit %i) - this software is not secure", bit)};
            notifications.warningSet(kernel::Warning::UnknownRulesActive, warning, /*replace=*/false);
            warnings.push_back(warning);
        }

        UnknownVersionScan& scan{ProcessVersionScan()};
        scan.Scan(pindexNew, expected_version);
        if (!scan.UnexpectedBits().empty()) {
            std::vector<std::string> bits;
            for (const uint8_t bit : scan.UnexpectedBits()) bits.push_back(tinyformat::formatString("%d", bit));
            const bilingual_str warning{tinyformat::formatBilingual(
                "Warning: Miners are attempting to activate unknown new rules (bit %s)! You may or may not need to act "
                "to remain secure",
                Join(bits, ", "))};
            notifications.warningSet(kernel::Warning::UnknownBitsSignalled, warning, /*replace=*/true);
            warnings.push_back(warning);
        }
        const int32_t version{scan.UnrecognisedVersion()};
        if (version != UnknownVersionScan::NO_VERSION) {
            const bilingual_str warning{
                version == UnknownVersionScan::MANY_VERSIONS
                    ? TranslateLiteral("Warning: Unrecognised block versions are being mined! Unknown rules may or may "
                                       "not be in effect")
                    : tinyformat::formatBilingual("Warning: Unrecognised block version (0x%08x) is being mined! Unknown "
                                                  "rules may or may not be in effect",
                                                  version)};
            notifications.warningSet(kernel::Warning::UnrecognisedVersionsMined, warning, /*replace=*/true);
            warnings.push_back(warning);
        }
    }
    if ((pindexNew->nVersion & HIGH_VERSION_BITS_MASK) && pindexNew->nVersion != expected_version(*pindexNew)) {
        warnings.push_back(Untranslated("Miner violated version bit protocol"));
    }
    std::vector<std::string> texts;
    for (const bilingual_str& warning : warnings) texts.push_back(warning.original);
    UpdateTipLog(m_chainman, CoinsTip(), pindexNew, "UpdateTip", "", Join(texts, ", "));
}

void Chainstate::InvalidChainFound(CBlockIndex* pindexNew)
{
    AssertLockHeld(::cs_main);
    if (!m_chainman.CrossedBlake2bHeightWithV1Header(pindexNew) &&
        (!m_chainman.m_best_invalid || pindexNew->nChainWork > m_chainman.m_best_invalid->nChainWork)) {
        m_chainman.m_best_invalid = pindexNew;
    }
    // Descendants are marked in memory only; the flag is recomputed from the failed block on load.
    for (auto& [hash, index] : m_blockman.m_block_index) {
        if (index.GetAncestor(pindexNew->nHeight) == pindexNew && !(index.nStatus & BLOCK_FAILED_MASK)) {
            index.nStatus |= BLOCK_FAILED_DESCENDANT;
        }
    }
    if (m_chainman.m_best_header && m_chainman.m_best_header->GetAncestor(pindexNew->nHeight) == pindexNew) {
        m_chainman.RecomputeBestHeader();
    }
    LogInfo("%s: invalid block=%s  height=%d  log2_work=%f  date=%s\n", "InvalidChainFound",
            pindexNew->GetBlockHash().ToString(), pindexNew->nHeight, Log2Work(*pindexNew),
            FormatIsoDateTime(pindexNew->nTime));
    const CBlockIndex* tip{m_chain.Tip()};
    assert(tip);
    LogInfo("%s:  current best=%s  height=%d  log2_work=%f  date=%s\n", "InvalidChainFound",
            tip->GetBlockHash().ToString(), m_chain.Height(), Log2Work(*tip), FormatIsoDateTime(tip->nTime));
    CheckForkWarningConditions();
}

void Chainstate::CheckForkWarningConditions()
{
    AssertLockHeld(::cs_main);
    if (!m_chainman.m_left_initial_download.load() || CurrentRole() == ChainstateRole::BACKGROUND) return;
    const CBlockIndex* tip{m_chain.Tip()};
    const CBlockIndex* best_invalid{m_chainman.m_best_invalid};
    if (tip && best_invalid && best_invalid->nChainWork > tip->nChainWork + BlockWork(*tip) * FORK_WARNING_BLOCKS) {
        LogWarning("Found invalid chain at least ~6 blocks longer than our best chain. Chain state database "
                   "corruption likely.");
        m_chainman.GetNotifications().warningSet(
            kernel::Warning::InvalidChainWithMoreWork,
            TranslateLiteral("Warning: We do not appear to fully agree with our peers! You may need to upgrade, or "
                             "other nodes may need to upgrade."),
            /*replace=*/false);
    } else {
        m_chainman.GetNotifications().warningUnset(kernel::Warning::InvalidChainWithMoreWork);
    }
}
