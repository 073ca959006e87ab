// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_POLICY_FEES_H
#define VESSARO_POLICY_FEES_H

#include <common/messages.h>
#include <policy/fee_estimate_source.h>
#include <policy/feerate.h>
#include <sync.h>
#include <uint256.h>
#include <util/check.h>
#include <util/fs.h>
#include <validationinterface.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class AutoFile;
class ArgsManager;
class FastRandomContext;

/** The display name of a horizon: "short", "medium" or "long". */
std::string HorizonName(EstimatorHorizon horizon);

/** Why the smart estimate chose its rate; the estimator produces values 1 to 4. */
using FeeEstimateReason = FeeReason;

/** One range of buckets with its counts; a fresh record has both bounds at -1. */
struct EstimateBucketRange {
    double startRange{-1};
    double endRange{-1};
    double withinTarget{0};
    double totalConfirmed{0};
    double inMempool{0};
    double leftMempool{0};
};

struct EstimationResult {
    EstimateBucketRange pass;
    EstimateBucketRange fail;
    double decay{0};
    unsigned int scale{0};
};

struct FeeEstimateDetails {
    EstimationResult estimation;
    FeeEstimateReason reason{FeeEstimateReason::NONE};
    int requestedTarget{0};
    int returnedTarget{0};
};

/**
 * The decayed confirmation history of one time horizon: per fee-rate bucket, how many
 * transactions confirmed within each number of periods, how many left the pool unconfirmed and
 * how many still wait. Callers hold the estimator's lock.
 */
class TxConfirmStats
{
public:
    TxConfirmStats(const std::vector<double>& buckets, const std::map<double, unsigned int>& bucket_map,
                   unsigned int periods, double decay, unsigned int scale);

    void ResizeUnconfirmed(size_t bucket_count);
    unsigned int MaxConfirms() const { return scale * static_cast<unsigned int>(confAvg.size()); }
    unsigned int RecordNewTx(unsigned int entry_height, double fee_rate);
    void RecordConfirmation(int blocks_to_confirm, double fee_rate);
    void removeTx(unsigned int entry_height, unsigned int best_seen_height, unsigned int bucket_index, bool in_block);
    void RollUnconfirmed(unsigned int block_height);
    void DecayAverages();
    double EstimateMedianVal(int conf_target, double sufficient_tx_val, double success_break_point,
                             unsigned int best_seen_height, EstimationResult* result = nullptr) const;

    void Write(AutoFile& file) const;
    /** Fills a freshly built horizon from the file; throws std::runtime_error with the reason. */
    void Read(AutoFile& file, size_t bucket_count);

    /** The bucket of a fee rate: the first bound at or above it, the last bucket above all bounds. */
    unsigned int BucketIndex(double fee_rate) const;

    double Decay() const { return decay; }
    unsigned int Scale() const { return scale; }
    const std::vector<std::vector<double>>& ConfAvg() const { return confAvg; }
    const std::vector<std::vector<double>>& FailAvg() const { return failAvg; }
    const std::vector<double>& TotalConfirmedAvg() const { return totalConfirmedAvg; }
    const std::vector<double>& FeeRateSumAvg() const { return feeRateSumAvg; }
    const std::vector<std::vector<int>>& UnconfirmedRing() const { return unconfirmedRing; }
    const std::vector<int>& UnconfirmedOld() const { return unconfirmedOld; }

private:
    const std::vector<double>& buckets;
    const std::map<double, unsigned int>& bucketMap;
    std::vector<double> totalConfirmedAvg;
    std::vector<std::vector<double>> confAvg;
    std::vector<std::vector<double>> failAvg;
    std::vector<double> feeRateSumAvg;
    double decay;
    unsigned int scale;
    std::vector<std::vector<int>> unconfirmedRing;
    std::vector<int> unconfirmedOld;
    //! Whether every average is zero (either sign), which a decay leaves exactly as it is: a node
    //! that has seen no transaction yet (as through its whole first sync) skips the per-block
    //! multiplications over all periods and buckets. Cleared by anything that adds to an average.
    bool m_averages_zero{true};

    void NoteAveragesFromFile();
};

/**
 * Learns from the memory pool and connected blocks how fast each fee rate confirms and turns
 * that history into fee-rate estimates for a confirmation target.
 */
class CBlockPolicyEstimator : public CValidationInterface, public FeeEstimateSource
{
public:
    static constexpr int FILE_VERSION = 149900;
    static constexpr int64_t MAX_FILE_AGE_HOURS = 60;
    static constexpr unsigned int OLDEST_ESTIMATE_HISTORY = 6048;
    static constexpr int64_t FEE_FLUSH_INTERVAL_MS = 3'600'000;

    CBlockPolicyEstimator(const fs::path& estimation_filepath, bool read_stale_estimates);

    void TransactionAddedToMempool(const NewMempoolTransactionInfo& tx, uint64_t mempool_sequence) override
        EXCLUSIVE_LOCKS_REQUIRED(!cs_estimator);
    void TransactionRemovedFromMempool(const CTransactionRef& tx, MemPoolRemovalReason reason,
                                       uint64_t mempool_sequence) override EXCLUSIVE_LOCKS_REQUIRED(!cs_estimator);
    void MempoolTransactionsRemovedForBlock(const std::vector<RemovedMempoolTransactionInfo>& txs_removed,
                                            unsigned int block_height) override EXCLUSIVE_LOCKS_REQUIRED(!cs_estimator);
    virtual ~CBlockPolicyEstimator();

    void processTransaction(const NewMempoolTransactionInfo& tx) EXCLUSIVE_LOCKS_REQUIRED(!cs_estimator);
    void processBlock(const std::vector<RemovedMempoolTransactionInfo>& txs_removed, unsigned int block_height)
        EXCLUSIVE_LOCKS_REQUIRED(!cs_estimator);
    bool RemoveMempoolTx(const uint256& hash) EXCLUSIVE_LOCKS_REQUIRED(!cs_estimator);

    CFeeRate EstimateFee(int conf_target) const EXCLUSIVE_LOCKS_REQUIRED(!cs_estimator);
    CFeeRate EstimateSmartFee(int conf_target, FeeEstimateDetails* details, bool conservative) const
        EXCLUSIVE_LOCKS_REQUIRED(!cs_estimator);
    CFeeRate EstimateRawFee(int conf_target, double success_threshold, EstimatorHorizon horizon,
                            EstimationResult* result) const EXCLUSIVE_LOCKS_REQUIRED(!cs_estimator);
    CFeeRate EstimateRawFee(int conf_target, double success_threshold, EstimatorHorizon horizon) const override
        EXCLUSIVE_LOCKS_REQUIRED(!cs_estimator)
    {
        return EstimateRawFee(conf_target, success_threshold, horizon, nullptr);
    }
    unsigned int MaxTargetForHorizon(EstimatorHorizon horizon) const override EXCLUSIVE_LOCKS_REQUIRED(!cs_estimator);

    bool Write(AutoFile& fileout) const EXCLUSIVE_LOCKS_REQUIRED(!cs_estimator);
    bool Read(AutoFile& filein) EXCLUSIVE_LOCKS_REQUIRED(!cs_estimator);

    void FlushUnconfirmed() EXCLUSIVE_LOCKS_REQUIRED(!cs_estimator);
    void FlushAll() EXCLUSIVE_LOCKS_REQUIRED(!cs_estimator, !m_flush_mutex);
    bool FlushFeeEstimates() EXCLUSIVE_LOCKS_REQUIRED(!cs_estimator, !m_flush_mutex);
    /** Whole hours since the estimates file was last modified. */
    std::chrono::hours EstimatesFileAge() const;

    /** Snapshot accessors for callers that check the learned state. */
    unsigned int BestSeenHeight() const EXCLUSIVE_LOCKS_REQUIRED(!cs_estimator);
    unsigned int HistoricalFirst() const EXCLUSIVE_LOCKS_REQUIRED(!cs_estimator);
    unsigned int HistoricalBest() const EXCLUSIVE_LOCKS_REQUIRED(!cs_estimator);
    unsigned int FirstRecordedHeight() const EXCLUSIVE_LOCKS_REQUIRED(!cs_estimator);
    size_t TrackedCount() const EXCLUSIVE_LOCKS_REQUIRED(!cs_estimator);
    unsigned int UntrackedSinceBlock() const EXCLUSIVE_LOCKS_REQUIRED(!cs_estimator);
    std::vector<double> Buckets() const EXCLUSIVE_LOCKS_REQUIRED(!cs_estimator);
    /** Runs f on the statistics of a horizon under the lock. */
    template <typename F>
    auto WithStats(EstimatorHorizon horizon, F&& f) const EXCLUSIVE_LOCKS_REQUIRED(!cs_estimator)
    {
        LOCK(cs_estimator);
        return f(static_cast<const TxConfirmStats&>(*Assert(StatsFor(horizon))));
    }

private:
    struct TrackedTxInfo {
        unsigned int entryHeight{0};
        unsigned int bucketIndex{0};
    };

    const fs::path estimatesFilePath;
    mutable Mutex cs_estimator;
    /** Held across a whole flush, taken before cs_estimator. */
    Mutex m_flush_mutex;
    unsigned int nBestSeenHeight GUARDED_BY(cs_estimator){0};
    unsigned int firstRecordedHeight GUARDED_BY(cs_estimator){0};
    unsigned int historicalFirst GUARDED_BY(cs_estimator){0};
    unsigned int historicalBest GUARDED_BY(cs_estimator){0};
    std::map<uint256, TrackedTxInfo> trackedTxMap GUARDED_BY(cs_estimator);
    std::unique_ptr<TxConfirmStats> mediumHorizonStats GUARDED_BY(cs_estimator);
    std::unique_ptr<TxConfirmStats> shortHorizonStats GUARDED_BY(cs_estimator);
    std::unique_ptr<TxConfirmStats> longHorizonStats GUARDED_BY(cs_estimator);
    unsigned int trackedSinceBlock GUARDED_BY(cs_estimator){0};
    unsigned int untrackedSinceBlock GUARDED_BY(cs_estimator){0};
    std::vector<double> buckets GUARDED_BY(cs_estimator);
    std::map<double, unsigned int> bucketMap GUARDED_BY(cs_estimator);

    bool processBlockTx(unsigned int block_height, const RemovedMempoolTransactionInfo& tx)
        EXCLUSIVE_LOCKS_REQUIRED(cs_estimator);
    bool UntrackTx(const uint256& hash, bool in_block) EXCLUSIVE_LOCKS_REQUIRED(cs_estimator);
    double EstimateCombinedFee(unsigned int conf_target, double success_threshold, bool check_shorter_horizon,
                               EstimationResult* result) const EXCLUSIVE_LOCKS_REQUIRED(cs_estimator);
    double EstimateConservativeFee(unsigned int doubled_target, EstimationResult* result) const
        EXCLUSIVE_LOCKS_REQUIRED(cs_estimator);
    unsigned int MaxUsableTarget() const EXCLUSIVE_LOCKS_REQUIRED(cs_estimator);
    unsigned int RecordedBlockSpan() const EXCLUSIVE_LOCKS_REQUIRED(cs_estimator);
    unsigned int HistoricalSpan() const EXCLUSIVE_LOCKS_REQUIRED(cs_estimator);
    /** The statistics of a horizon; null for a value that names none. */
    const TxConfirmStats* StatsFor(EstimatorHorizon horizon) const EXCLUSIVE_LOCKS_REQUIRED(cs_estimator);
};

/** The estimates file in the network's data directory. */
fs::path FeeEstimatesPath(const ArgsManager& args);

/**
 * Rounds the fee-filter value announced to peers onto a fixed grid, randomly up or down, so
 * the announced value says little about the node's exact pool minimum.
 */
class FeeFilterQuantizer
{
public:
    FeeFilterQuantizer(const CFeeRate& min_incremental_fee, FastRandomContext& rng);
    CAmount Quantize(CAmount current_min_fee) EXCLUSIVE_LOCKS_REQUIRED(!m_insecure_rand_mutex);
    const std::set<double>& FeeSet() const { return m_fee_set; }

private:
    const std::set<double> m_fee_set;
    Mutex m_insecure_rand_mutex;
    FastRandomContext& insecure_rand GUARDED_BY(m_insecure_rand_mutex);
};

#endif // VESSARO_POLICY_FEES_H
