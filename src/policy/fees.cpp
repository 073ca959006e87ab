// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <policy/fees.h>

#include <common/args.h>
#include <logging.h>
#include <random.h>
#include <serialize.h>
#include <streams.h>
#include <tinyformat.h>
#include <util/check.h>
#include <util/fs_helpers.h>
#include <util/serfloat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace {

// Learns which fee rate is enough to confirm within a given number of blocks. A pool transaction
// is counted in a fee-rate bucket at its entry height; a block or another removal takes it out and
// feeds decaying averages of successes and failures, kept over three horizons. Estimates scan
// these averages from the highest bucket down. The estimator's lock guards the state, and a new
// block must set the height, roll the rings and decay the averages before its transactions are
// counted. The averages survive restarts in a file, while a separate quantizer coarsens fee filter
// values.
constexpr unsigned int SHORT_BLOCK_PERIODS = 12;
constexpr unsigned int SHORT_SCALE = 1;
// Applied once per block, so old data fades: 0.962^18 is about 0.5, a half-life of 18 blocks.
constexpr double SHORT_DECAY = .962;
constexpr unsigned int MED_BLOCK_PERIODS = 24;
constexpr unsigned int MED_SCALE = 2;
// A half-life of about 144 blocks, since 0.9952^144 is about 0.5.
constexpr double MED_DECAY = .9952;
constexpr unsigned int LONG_BLOCK_PERIODS = 42;
// 42 periods of 24 blocks make 1008 blocks, exactly MAX_CONFIRMS_TRACKED; with a larger product,
// Read would refuse the file that Write produced.
constexpr unsigned int LONG_SCALE = 24;
// A half-life of about 1008 blocks.
constexpr double LONG_DECAY = .99931;

// Shares of transactions that must confirm in time. EstimateSmartFee asks for 60% at half the
// target, 85% at the target and 95% at twice the target.
constexpr double HALF_SUCCESS_PCT = .6;
constexpr double SUCCESS_PCT = .85;
constexpr double DOUBLE_SUCCESS_PCT = .95;
// Average number of confirmed transactions per block that a range of buckets needs before it is
// judged.
constexpr double SUFFICIENT_FEETXS = 0.1;
constexpr double SUFFICIENT_TXS_SHORT = 0.5;

constexpr double MIN_BUCKET_FEERATE = 1000;
constexpr double MAX_BUCKET_FEERATE = 1e7;
// Bound of the last bucket, which catches the rates above the regular bounds.
constexpr double INF_FEERATE = 1e99;
// Each bound is 5% above the one before. From 1000 up to 1e7 that gives 189 bounds, and the
// catch-all makes 190 buckets.
constexpr double FEE_SPACING = 1.05;

constexpr size_t MIN_BUCKETS = 2;
constexpr size_t MAX_BUCKETS = 1000;
constexpr unsigned int MAX_CONFIRMS_TRACKED = 1008;

constexpr double MAX_FILTER_FEERATE = 1e7;
constexpr double FEE_FILTER_SPACING = 1.1;

// Doubles are stored as their IEEE bit patterns, so a value read back is bit for bit the one
// written.
void WriteDoubles(AutoFile& file, const std::vector<double>& values)
{
    std::vector<uint64_t> bits(values.size());
    std::transform(values.begin(), values.end(), bits.begin(), DoubleToIeeeBits);
    file << bits;
}

void ReadDoubles(AutoFile& file, std::vector<double>& values)
{
    std::vector<uint64_t> bits;
    file >> bits;
    values.resize(bits.size());
    std::transform(bits.begin(), bits.end(), values.begin(), IeeeBitsToDouble);
}

// Written as a vector of vectors: a row count, then each row with its own count. ReadDoubleRows
// relies on this layout to read the row count by itself.
void WriteDoubleRows(AutoFile& file, const std::vector<std::vector<double>>& rows)
{
    std::vector<std::vector<uint64_t>> bits(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        bits[i].resize(rows[i].size());
        std::transform(rows[i].begin(), rows[i].end(), bits[i].begin(), DoubleToIeeeBits);
    }
    file << bits;
}

/** Reads a list of rows, refusing more than `max_rows` before any row is read: a damaged file of
 *  many one-byte empty rows would otherwise cost tens of bytes of memory per byte of file. */
void ReadDoubleRows(AutoFile& file, std::vector<std::vector<double>>& rows, size_t max_rows, const char* too_many)
{
    const uint64_t count{ReadCompactSize(file)};
    if (count > max_rows) throw std::runtime_error(too_many);
    rows.assign(count, {});
    for (auto& row : rows) ReadDoubles(file, row);
}

/** Multiplies every value by the factor, each on its own: wider vector units give the same
 *  products, element by element, as one multiplication at a time. */
void ScaleEachPlain(double* v, size_t n, double factor)
{
    for (size_t i = 0; i < n; ++i) v[i] *= factor;
}

using ScaleFunction = void (*)(double*, size_t, double);

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Compiled with AVX2 instructions whatever the build's base target is, so it may be called only
// after the CPU reported the feature; elsewhere it would stop on an illegal instruction.
__attribute__((target("avx2"))) void ScaleEachAvx2(double* v, size_t n, double factor)
{
    for (size_t i = 0; i < n; ++i) v[i] *= factor;
}

__attribute__((target("avx512f"))) void ScaleEachAvx512(double* v, size_t n, double factor)
{
    for (size_t i = 0; i < n; ++i) v[i] *= factor;
}

// Chosen at the first call rather than by the loader: a loader-time choice runs before a
// sanitizer's runtime is set up and ends an instrumented process before it starts.
ScaleFunction ChooseScaleFunction()
{
    __builtin_cpu_init();
    // Widest first: a CPU with AVX-512 also reports AVX2 and would otherwise end up with the
    // narrower version.
    if (__builtin_cpu_supports("avx512f")) return ScaleEachAvx512;
    if (__builtin_cpu_supports("avx2")) return ScaleEachAvx2;
    return ScaleEachPlain;
}
#else
ScaleFunction ChooseScaleFunction() { return ScaleEachPlain; }
#endif

void ScaleEach(std::vector<double>& values, double factor)
{
    // A function-local static is initialised once, even with several threads calling, so the CPU
    // is queried a single time.
    static const ScaleFunction scale{ChooseScaleFunction()};
    scale(values.data(), values.size(), factor);
}

/** The bound of the bucket below b, or 0 for the first bucket: the exclusive start of a range. */
double RangeStart(const std::vector<double>& buckets, unsigned int b)
{
    return b == 0 ? 0 : buckets[b - 1];
}

/** Rounds half away from zero, as fee rates are reported. */
CFeeRate RateOf(double median)
{
    // 1234.5 becomes 1235. Callers must sort out the -1 that means no estimate first, since it
    // would turn into a negative rate here.
    return CFeeRate(static_cast<CAmount>(std::llround(median)));
}

} // namespace

std::string HorizonName(EstimatorHorizon horizon)
{
    switch (horizon) {
    case EstimatorHorizon::SHORT: return "short";
    case EstimatorHorizon::MEDIUM: return "medium";
    case EstimatorHorizon::LONG: return "long";
    }
    Assert(false);
    return "";
}

// Starts with empty averages of one row per period and one column per bucket. The bucket list and
// map belong to the estimator and must outlive this object.
TxConfirmStats::TxConfirmStats(const std::vector<double>& default_buckets,
                               const std::map<double, unsigned int>& default_bucket_map,
                               unsigned int periods, double _decay, unsigned int _scale)
    : buckets(default_buckets), bucketMap(default_bucket_map), decay(_decay), scale(_scale)
{
    Assert(_scale != 0 && "_scale must be non-zero");
    confAvg.assign(periods, std::vector<double>(buckets.size(), 0));
    failAvg.assign(periods, std::vector<double>(buckets.size(), 0));
    totalConfirmedAvg.assign(buckets.size(), 0);
    feeRateSumAvg.assign(buckets.size(), 0);
    ResizeUnconfirmed(buckets.size());
}

// The ring gets one slot per tracked block. resize keeps the counters already there, which is why
// Read clears both containers before calling this.
void TxConfirmStats::ResizeUnconfirmed(size_t bucket_count)
{
    unconfirmedRing.resize(MaxConfirms());
    for (auto& row : unconfirmedRing) row.resize(bucket_count);
    unconfirmedOld.resize(bucket_count);
}

// A bucket includes its upper bound: with bounds 1000 and 1050, a rate of 1000 belongs to bucket 0
// and 1001 to bucket 1.
unsigned int TxConfirmStats::BucketIndex(double fee_rate) const
{
    const auto it = bucketMap.lower_bound(fee_rate);
    // A rate above every bound (only possible with a list whose last bound is finite) is
    // counted in the last bucket rather than past the end of the counters.
    if (it == bucketMap.end()) return static_cast<unsigned int>(buckets.size() - 1);
    return it->second;
}

// The count stays in the slot of its entry height until removeTx takes it out or RollUnconfirmed
// moves it on. The caller must keep the returned bucket, because removeTx needs it and is given no
// fee rate.
unsigned int TxConfirmStats::RecordNewTx(unsigned int entry_height, double fee_rate)
{
    const unsigned int b = BucketIndex(fee_rate);
    const unsigned int slot = entry_height % static_cast<unsigned int>(unconfirmedRing.size());
    unconfirmedRing[slot][b]++;
    return b;
}

void TxConfirmStats::RecordConfirmation(int blocks_to_confirm, double fee_rate)
{
    if (blocks_to_confirm < 1) return;
    // Rounds up to whole periods: with a scale of 2, 3 blocks give (3 + 1) / 2 = 2 periods.
    const unsigned int periods_to_confirm = (static_cast<unsigned int>(blocks_to_confirm) + scale - 1) / scale;
    const unsigned int b = BucketIndex(fee_rate);
    // Must be cleared wherever an average is raised, or DecayAverages would go on skipping the
    // decay.
    m_averages_zero = false;
    // Row i - 1 counts confirmations within i periods, so one after 2 periods also counts for 3, 4
    // and so on. A confirmation slower than the last row raises just the totals below.
    for (size_t i = periods_to_confirm; i <= confAvg.size(); ++i) {
        confAvg[i - 1][b]++;
    }
    totalConfirmedAvg[b]++;
    // Divided by totalConfirmedAvg, this sum gives the mean fee rate of the bucket.
    feeRateSumAvg[b] += fee_rate;
}

// Takes a transaction out of the unconfirmed counters and, when it left without a block, records
// the targets it missed. best_seen_height must be the height the ring was last rolled for, because
// the age computed from it decides whether the count still sits in a slot or already in the old
// counters.
void TxConfirmStats::removeTx(unsigned int entry_height, unsigned int best_seen_height, unsigned int bucket_index,
                              bool in_block)
{
    int blocks_ago = static_cast<int>(best_seen_height - entry_height);
    // Without any block seen there is no height to measure an age from, and the difference would
    // be meaningless.
    if (best_seen_height == 0) blocks_ago = 0;
    if (blocks_ago < 0) {
        LogDebug(VXLog::ESTIMATEFEE, "Blockpolicy error, blocks ago is negative for mempool tx\n");
        return;
    }
    // At exactly the ring's size the slot has been rolled already: with 12 slots, an entry from
    // height 100 moves to the old counters at block 112, where the age is 12.
    if (static_cast<size_t>(blocks_ago) >= unconfirmedRing.size()) {
        if (unconfirmedOld[bucket_index] > 0) {
            unconfirmedOld[bucket_index]--;
        } else {
            LogDebug(VXLog::ESTIMATEFEE, "Blockpolicy error, mempool tx removed from >25 blocks,bucketIndex=%u already\n",
                     bucket_index);
        }
    } else {
        const unsigned int slot = entry_height % static_cast<unsigned int>(unconfirmedRing.size());
        // Tested before the decrement, so that a counter out of step is logged instead of going
        // below zero.
        if (unconfirmedRing[slot][bucket_index] > 0) {
            unconfirmedRing[slot][bucket_index]--;
        } else {
            LogDebug(VXLog::ESTIMATEFEE, "Blockpolicy error, mempool tx removed from blockIndex=%u,bucketIndex=%u already\n",
                     slot, bucket_index);
        }
    }
    // Leaving before one full period has passed proves nothing and is not recorded. With a scale
    // of 2, leaving after 5 blocks gives 5 / 2 = 2 periods and marks rows 0 and 1 as missed.
    if (!in_block && static_cast<unsigned int>(blocks_ago) >= scale) {
        const unsigned int periods_ago = static_cast<unsigned int>(blocks_ago) / scale;
        m_averages_zero = false;
        for (size_t i = 0; i < periods_ago && i < failAvg.size(); ++i) {
            failAvg[i][bucket_index]++;
        }
    }
}

// The new height reuses the slot of the height one full ring earlier. What is still waiting there
// moves to the old counters first, or RecordNewTx would mix new entries with the oldest ones.
void TxConfirmStats::RollUnconfirmed(unsigned int block_height)
{
    const unsigned int slot = block_height % static_cast<unsigned int>(unconfirmedRing.size());
    for (size_t b = 0; b < unconfirmedOld.size(); ++b) {
        unconfirmedOld[b] += unconfirmedRing[slot][b];
        unconfirmedRing[slot][b] = 0;
    }
}

// All four averages shrink by the same factor, so success rates and mean fee rates keep their
// value until new data arrives; the decay only lowers the weight of the past.
void TxConfirmStats::DecayAverages()
{
    Assert(confAvg.size() == failAvg.size());
    if (m_averages_zero) return;
    for (auto* rows : {&confAvg, &failAvg}) {
        for (auto& row : *rows) ScaleEach(row, decay);
    }
    ScaleEach(feeRateSumAvg, decay);
    ScaleEach(totalConfirmedAvg, decay);
}

// Recomputes the flag after a load, because Read fills the averages without going through the
// counting methods that clear it.
void TxConfirmStats::NoteAveragesFromFile()
{
    const auto zero = [](const std::vector<double>& values) {
        return std::all_of(values.begin(), values.end(), [](double v) { return v == 0; });
    };
    m_averages_zero = zero(feeRateSumAvg) && zero(totalConfirmedAvg) &&
                      std::all_of(confAvg.begin(), confAvg.end(), zero) && std::all_of(failAvg.begin(), failAvg.end(), zero);
}

// Merges buckets from the highest fee rate down until a range holds enough transactions to judge,
// and remembers the last range that reaches success_break_point. The result is the mean rate of
// the bucket holding that range's median transaction, or -1 if no range passed. conf_target must
// lie between 1 and MaxConfirms(), as the row and ring indexes depend on it; the callers check
// this.
double TxConfirmStats::EstimateMedianVal(int conf_target, double sufficient_tx_val, double success_break_point,
                                         unsigned int best_seen_height, EstimationResult* result) const
{
    double nConf = 0;
    double totalNum = 0;
    int extraNum = 0;
    double failNum = 0;
    // With a scale of 2, a target of 5 blocks gives (5 + 1) / 2 = 3 periods, which is row 2 of the
    // averages.
    const unsigned int period_target = (static_cast<unsigned int>(conf_target) + scale - 1) / scale;
    const unsigned int max_bucket_index = static_cast<unsigned int>(buckets.size() - 1);
    const unsigned int max_confirms = static_cast<unsigned int>(unconfirmedRing.size());

    unsigned int curNearBucket = max_bucket_index;
    unsigned int bestNearBucket = max_bucket_index;
    unsigned int curFarBucket = max_bucket_index;
    unsigned int bestFarBucket = max_bucket_index;

    bool foundAnswer = false;
    // A steady count of x per block settles at x / (1 - decay) in a decaying average. For the
    // medium horizon this asks for 0.1 / 0.0048, about 21 transactions; for the short one 0.5 /
    // 0.038, about 13.
    const double sufficient_txs = sufficient_tx_val / (1 - decay);
    bool newBucketRange = true;
    bool passing = true;
    EstimateBucketRange passBucket;
    EstimateBucketRange failBucket;
    double partialNum = 0;
    auto fill_fail_range = [&] {
        failBucket.startRange = RangeStart(buckets, std::min(curNearBucket, curFarBucket));
        failBucket.endRange = buckets[std::max(curNearBucket, curFarBucket)];
        failBucket.withinTarget = nConf;
        failBucket.totalConfirmed = totalNum;
        failBucket.inMempool = extraNum;
        failBucket.leftMempool = failNum;
    };

    for (int bucket = static_cast<int>(max_bucket_index); bucket >= 0; --bucket) {
        const auto b = static_cast<unsigned int>(bucket);
        if (newBucketRange) {
            curNearBucket = b;
            newBucketRange = false;
        }
        curFarBucket = b;
        nConf += confAvg[period_target - 1][b];
        // partialNum restarts after each verdict, while the other sums run on until a range
        // passes. After a failure the next verdict therefore covers the failed buckets together
        // with the newly added ones.
        partialNum += totalConfirmedAvg[b];
        totalNum += totalConfirmedAvg[b];
        failNum += failAvg[period_target - 1][b];
        // Only heights that exist are counted: below the horizon's depth the chain is shorter
        // than the ring and the slots of "negative heights" belong to unrelated later heights.
        for (unsigned int confct = static_cast<unsigned int>(conf_target); confct < max_confirms && confct <= best_seen_height;
             ++confct) {
            // A transaction still waiting after conf_target blocks or more has missed the target,
            // so it counts against the success rate.
            extraNum += unconfirmedRing[(best_seen_height - confct) % max_confirms][b];
        }
        extraNum += unconfirmedOld[b];
        if (partialNum < sufficient_txs) continue;
        partialNum = 0;
        // The divisor is positive here, as totalNum holds at least sufficient_txs. With 90 in
        // time, 95 confirmed, 3 failed and 2 waiting, the rate is 90 / 100 = 0.9, which passes
        // 0.85 but not 0.95.
        const double curPct = nConf / (totalNum + failNum + extraNum);
        if (curPct < success_break_point) {
            // The first failure after a pass sets the reported fail range; later failures of the
            // widened range do not overwrite it.
            if (passing) {
                fill_fail_range();
                passing = false;
            }
            continue;
        }
        // A pass further down cancels the failure noted above it. The sums are saved in passBucket
        // and restart at zero for the next, cheaper range.
        failBucket = EstimateBucketRange();
        foundAnswer = true;
        passing = true;
        passBucket.withinTarget = nConf;
        nConf = 0;
        passBucket.totalConfirmed = totalNum;
        totalNum = 0;
        passBucket.inMempool = extraNum;
        passBucket.leftMempool = failNum;
        failNum = 0;
        extraNum = 0;
        bestNearBucket = curNearBucket;
        bestFarBucket = curFarBucket;
        newBucketRange = true;
    }

    double median = -1;
    double txSum = 0;
    const unsigned int minBucket = std::min(bestNearBucket, bestFarBucket);
    const unsigned int maxBucket = std::max(bestNearBucket, bestFarBucket);
    for (unsigned int j = minBucket; j <= maxBucket; ++j) txSum += totalConfirmedAvg[j];
    if (foundAnswer && txSum != 0) {
        // Half the weight marks the median. With totals of 10, 30 and 20 the half is 30: the first
        // bucket leaves 20, and the second one, holding 30, contains the median.
        txSum = txSum / 2;
        for (unsigned int j = minBucket; j <= maxBucket; ++j) {
            if (totalConfirmedAvg[j] < txSum) {
                txSum -= totalConfirmedAvg[j];
            } else {
                // Single fee rates are not kept, so the bucket's mean stands in for the median.
                // The divisor is at least the remaining txSum, which stays above zero.
                median = feeRateSumAvg[j] / totalConfirmedAvg[j];
                break;
            }
        }
        passBucket.startRange = RangeStart(buckets, minBucket);
        passBucket.endRange = buckets[maxBucket];
    }

    // The lowest buckets never gathered enough data to be judged: they form the fail range.
    if (passing && !newBucketRange) fill_fail_range();

    float passed_within_target_perc = 0.0;
    float failed_within_target_perc = 0.0;
    const double pass_sum = passBucket.totalConfirmed + passBucket.inMempool + passBucket.leftMempool;
    // An empty range keeps its 0% instead of dividing by zero.
    if (pass_sum != 0) passed_within_target_perc = static_cast<float>(100 * passBucket.withinTarget / pass_sum);
    const double fail_sum = failBucket.totalConfirmed + failBucket.inMempool + failBucket.leftMempool;
    if (fail_sum != 0) failed_within_target_perc = static_cast<float>(100 * failBucket.withinTarget / fail_sum);

    LogDebug(VXLog::ESTIMATEFEE,
             "FeeEst: %d > %.0f%% decay %.5f: feerate: %g from (%g - %g) %.2f%% %.1f/(%.1f %d mem %.1f out) Fail: (%g - %g) %.2f%% %.1f/(%.1f %d mem %.1f out)\n",
             conf_target, 100.0 * success_break_point, decay, median, passBucket.startRange, passBucket.endRange,
             passed_within_target_perc, passBucket.withinTarget, passBucket.totalConfirmed, passBucket.inMempool,
             passBucket.leftMempool, failBucket.startRange, failBucket.endRange, failed_within_target_perc,
             failBucket.withinTarget, failBucket.totalConfirmed, failBucket.inMempool, failBucket.leftMempool);

    if (result) {
        result->pass = passBucket;
        result->fail = failBucket;
        result->decay = decay;
        result->scale = scale;
    }
    return median;
}

// The order of the fields must match Read. The unconfirmed counters are left out, since the
// tracked transactions they belong to are not saved either.
void TxConfirmStats::Write(AutoFile& file) const
{
    file << DoubleToIeeeBits(decay);
    file << scale;
    WriteDoubles(file, feeRateSumAvg);
    WriteDoubles(file, totalConfirmedAvg);
    WriteDoubleRows(file, confAvg);
    WriteDoubleRows(file, failAvg);
}

// Overwrites the members while it checks them, so an exception leaves a half-loaded object. The
// estimator's Read therefore fills new objects and drops them on failure. bucket_count comes from
// the file, because the shared bucket list still holds the previous bounds at this point.
void TxConfirmStats::Read(AutoFile& file, size_t bucket_count)
{
    uint64_t decay_bits;
    file >> decay_bits;
    decay = IeeeBitsToDouble(decay_bits);
    // Phrased so that NaN, which fails both comparisons, is refused too. A decay of 1 would make
    // EstimateMedianVal divide by zero.
    if (!(decay > 0 && decay < 1)) {
        throw std::runtime_error("Corrupt estimates file. Decay must be between 0 and 1 (non-inclusive)");
    }
    file >> scale;
    if (scale == 0) throw std::runtime_error("Corrupt estimates file. Scale must be non-zero");

    ReadDoubles(file, feeRateSumAvg);
    if (feeRateSumAvg.size() != bucket_count) {
        throw std::runtime_error("Corrupt estimates file. Mismatch in feerate average bucket count");
    }
    ReadDoubles(file, totalConfirmedAvg);
    if (totalConfirmedAvg.size() != bucket_count) {
        throw std::runtime_error("Corrupt estimates file. Mismatch in tx count bucket count");
    }
    constexpr const char* periods_error{
        "Corrupt estimates file.  Must maintain estimates for between 1 and 1008 (one week) confirms"};
    ReadDoubleRows(file, confAvg, MAX_CONFIRMS_TRACKED, periods_error);
    const size_t max_periods = confAvg.size();
    // Limits periods times scale to 1008 by dividing, which cannot overflow however large the
    // scale is. With 42 periods the largest scale is 1008 / 42 = 24. The zero test has to come
    // first.
    if (max_periods == 0 || MAX_CONFIRMS_TRACKED / max_periods < scale) throw std::runtime_error(periods_error);
    for (const auto& row : confAvg) {
        if (row.size() != bucket_count) {
            throw std::runtime_error("Corrupt estimates file. Mismatch in feerate conf average bucket count");
        }
    }
    constexpr const char* failures_error{"Corrupt estimates file. Mismatch in confirms tracked for failures"};
    ReadDoubleRows(file, failAvg, max_periods, failures_error);
    if (failAvg.size() != max_periods) throw std::runtime_error(failures_error);
    for (const auto& row : failAvg) {
        if (row.size() != bucket_count) {
            throw std::runtime_error("Corrupt estimates file. Mismatch in one of failure average bucket counts");
        }
    }
    NoteAveragesFromFile();
    // These were sized for the constructor's periods and buckets. Clearing them makes the resize
    // below start from zeros in the dimensions just loaded.
    unconfirmedRing.clear();
    unconfirmedOld.clear();
    ResizeUnconfirmed(bucket_count);
    LogDebug(VXLog::ESTIMATEFEE, "Reading estimates: %u buckets counting confirms up to %u blocks\n", bucket_count,
             MaxConfirms());
}

// Sets up the default buckets and three empty horizons, then tries the file. If that is missing,
// too old or unreadable, the defaults stay in place and learning starts from nothing.
CBlockPolicyEstimator::CBlockPolicyEstimator(const fs::path& estimation_filepath, bool read_stale_estimates)
    : estimatesFilePath(estimation_filepath)
{
    {
        // The enclosing scope releases the lock before Read, which takes it itself.
        LOCK(cs_estimator);
        unsigned int bucket_index = 0;
        for (double bucket_boundary = MIN_BUCKET_FEERATE; bucket_boundary <= MAX_BUCKET_FEERATE;
             bucket_boundary *= FEE_SPACING, ++bucket_index) {
            buckets.push_back(bucket_boundary);
            bucketMap[bucket_boundary] = bucket_index;
        }
        buckets.push_back(INF_FEERATE);
        bucketMap[INF_FEERATE] = bucket_index;
        // Two equal bounds would share one map entry, and the bucket indexes would no longer match
        // the list.
        Assert(bucketMap.size() == buckets.size());

        mediumHorizonStats = std::make_unique<TxConfirmStats>(buckets, bucketMap, MED_BLOCK_PERIODS, MED_DECAY, MED_SCALE);
        shortHorizonStats = std::make_unique<TxConfirmStats>(buckets, bucketMap, SHORT_BLOCK_PERIODS, SHORT_DECAY, SHORT_SCALE);
        longHorizonStats = std::make_unique<TxConfirmStats>(buckets, bucketMap, LONG_BLOCK_PERIODS, LONG_DECAY, LONG_SCALE);
    }

    AutoFile est_file{fsbridge::fopen(estimatesFilePath, "rb")};
    if (est_file.IsNull()) {
        LogInfo("%s is not found. Continue anyway.\n", PathToUtf8String(estimatesFilePath));
        return;
    }
    const std::chrono::hours file_age = EstimatesFileAge();
    if (file_age.count() > MAX_FILE_AGE_HOURS && !read_stale_estimates) {
        LogWarning("Fee estimation file %s too old (age=%lld > %lld hours) and will not be used to avoid serving stale estimates.",
                   PathToUtf8String(estimatesFilePath), static_cast<long long>(file_age.count()),
                   static_cast<long long>(MAX_FILE_AGE_HOURS));
        return;
    }
    if (!Read(est_file)) {
        LogWarning("Failed to read fee estimates from %s. Continue anyway.", PathToUtf8String(estimatesFilePath));
    }
}

CBlockPolicyEstimator::~CBlockPolicyEstimator() = default;

void CBlockPolicyEstimator::TransactionAddedToMempool(const NewMempoolTransactionInfo& tx, uint64_t)
{
    processTransaction(tx);
}

// The removal reason makes no difference: the transaction is untracked as one that left without a
// block, which counts as a failure if it had waited long enough.
void CBlockPolicyEstimator::TransactionRemovedFromMempool(const CTransactionRef& tx, MemPoolRemovalReason, uint64_t)
{
    RemoveMempoolTx(tx->GetHash().ToUint256());
}

void CBlockPolicyEstimator::MempoolTransactionsRemovedForBlock(const std::vector<RemovedMempoolTransactionInfo>& txs_removed,
                                                               unsigned int block_height)
{
    processBlock(txs_removed, block_height);
}

bool CBlockPolicyEstimator::RemoveMempoolTx(const uint256& hash)
{
    LOCK(cs_estimator);
    return UntrackTx(hash, false);
}

// The caller must hold cs_estimator. Returns false for a hash that is not tracked, so removing a
// transaction twice changes no counter the second time.
bool CBlockPolicyEstimator::UntrackTx(const uint256& hash, bool in_block)
{
    const auto pos = trackedTxMap.find(hash);
    if (pos == trackedTxMap.end()) return false;
    const TrackedTxInfo info = pos->second;
    mediumHorizonStats->removeTx(info.entryHeight, nBestSeenHeight, info.bucketIndex, in_block);
    shortHorizonStats->removeTx(info.entryHeight, nBestSeenHeight, info.bucketIndex, in_block);
    longHorizonStats->removeTx(info.entryHeight, nBestSeenHeight, info.bucketIndex, in_block);
    // Erased last because hash may refer to this entry's own key, as it does when FlushUnconfirmed
    // calls.
    trackedTxMap.erase(pos);
    return true;
}

void CBlockPolicyEstimator::processTransaction(const NewMempoolTransactionInfo& tx)
{
    LOCK(cs_estimator);
    const unsigned int txHeight = tx.m_entry_height;
    const uint256 hash = tx.m_tx->GetHash().ToUint256();
    if (trackedTxMap.count(hash)) {
        LogDebug(VXLog::ESTIMATEFEE, "Blockpolicy error mempool tx %s already being tracked\n", hash.GetHex());
        return;
    }
    // An entry from another height would land in a slot out of step with the last roll, so it is
    // neither tracked nor counted as untracked.
    if (txHeight != nBestSeenHeight) return;
    // The waiting time says something about a fee rate only if the transaction is mined for its
    // own fee. Pool parents or package members can change that, and a chain that is not current
    // distorts the time itself.
    if (!tx.m_ignore_rejects.empty() || tx.m_in_package || !tx.m_chain_current || !tx.m_no_mempool_parents) {
        untrackedSinceBlock++;
        return;
    }
    trackedSinceBlock++;
    const double feeRate = static_cast<double>(CFeeRate(tx.m_fee, static_cast<uint32_t>(tx.m_vsize)).GetFeePerK());
    TrackedTxInfo& info = trackedTxMap[hash];
    info.entryHeight = txHeight;
    info.bucketIndex = mediumHorizonStats->RecordNewTx(txHeight, feeRate);
    const unsigned int bucketIndex2 = shortHorizonStats->RecordNewTx(txHeight, feeRate);
    // One stored index serves all three horizons. If they disagreed, UntrackTx would later lower
    // the wrong counters.
    Assert(info.bucketIndex == bucketIndex2, "bucketIndex == bucketIndex2");
    const unsigned int bucketIndex3 = longHorizonStats->RecordNewTx(txHeight, feeRate);
    Assert(info.bucketIndex == bucketIndex3, "bucketIndex == bucketIndex3");
}

// Adds data only for transactions that were being tracked. The caller must hold the lock and have
// rolled and decayed the horizons for this block.
bool CBlockPolicyEstimator::processBlockTx(unsigned int block_height, const RemovedMempoolTransactionInfo& tx)
{
    if (!UntrackTx(tx.m_tx->GetHash().ToUint256(), true)) return false;
    // Entered at height 100 and mined in block 101 means 1 block. A block below the entry height
    // turns negative through the cast and is caught by the next test.
    const int blocksToConfirm = static_cast<int>(block_height - tx.m_entry_height);
    if (blocksToConfirm <= 0) {
        LogDebug(VXLog::ESTIMATEFEE, "Blockpolicy error Transaction had negative blocksToConfirm\n");
        return false;
    }
    const double feeRate = static_cast<double>(CFeeRate(tx.m_fee, static_cast<uint32_t>(tx.m_vsize)).GetFeePerK());
    mediumHorizonStats->RecordConfirmation(blocksToConfirm, feeRate);
    shortHorizonStats->RecordConfirmation(blocksToConfirm, feeRate);
    longHorizonStats->RecordConfirmation(blocksToConfirm, feeRate);
    return true;
}

void CBlockPolicyEstimator::processBlock(const std::vector<RemovedMempoolTransactionInfo>& txs_removed,
                                         unsigned int nBlockHeight)
{
    LOCK(cs_estimator);
    // Heights only move forward. A block at or below the best one, as after a reorganisation, must
    // not roll the rings or decay the averages a second time.
    if (nBlockHeight <= nBestSeenHeight) return;
    // Has to change together with the rolls below and before any transaction is untracked, since
    // removeTx uses it to find where a count is stored.
    nBestSeenHeight = nBlockHeight;

    mediumHorizonStats->RollUnconfirmed(nBlockHeight);
    shortHorizonStats->RollUnconfirmed(nBlockHeight);
    longHorizonStats->RollUnconfirmed(nBlockHeight);
    // Decaying before this block's confirmations are added lets them enter at full weight.
    mediumHorizonStats->DecayAverages();
    shortHorizonStats->DecayAverages();
    longHorizonStats->DecayAverages();

    unsigned int countedTxs = 0;
    for (const auto& tx : txs_removed) {
        if (processBlockTx(nBlockHeight, tx)) countedTxs++;
    }
    // The recorded span starts at the first block that gave data, not at the first block seen.
    if (firstRecordedHeight == 0 && countedTxs > 0) {
        firstRecordedHeight = nBestSeenHeight;
        LogDebug(VXLog::ESTIMATEFEE, "Blockpolicy first recorded height %u\n", firstRecordedHeight);
    }
    LogDebug(VXLog::ESTIMATEFEE,
             "Blockpolicy estimates updated by %u of %u block txs, since last block %u of %u tracked, mempool map size %u, max target %u from %s\n",
             countedTxs, txs_removed.size(), trackedSinceBlock, trackedSinceBlock + untrackedSinceBlock,
             trackedTxMap.size(), MaxUsableTarget(), HistoricalSpan() > RecordedBlockSpan() ? "historical" : "current");
    trackedSinceBlock = 0;
    untrackedSinceBlock = 0;
}

const TxConfirmStats* CBlockPolicyEstimator::StatsFor(EstimatorHorizon horizon) const
{
    switch (horizon) {
    case EstimatorHorizon::SHORT: return shortHorizonStats.get();
    case EstimatorHorizon::MEDIUM: return mediumHorizonStats.get();
    case EstimatorHorizon::LONG: return longHorizonStats.get();
    }
    return nullptr;
}

CFeeRate CBlockPolicyEstimator::EstimateFee(int confTarget) const
{
    // As in EstimateSmartFee, no estimate is offered for the very next block.
    if (confTarget <= 1) return CFeeRate(0);
    return EstimateRawFee(confTarget, DOUBLE_SUCCESS_PCT, EstimatorHorizon::MEDIUM, nullptr);
}

CFeeRate CBlockPolicyEstimator::EstimateRawFee(int confTarget, double successThreshold, EstimatorHorizon horizon,
                                               EstimationResult* result) const
{
    const double sufficientTxs = horizon == EstimatorHorizon::SHORT ? SUFFICIENT_TXS_SHORT : SUFFICIENT_FEETXS;
    LOCK(cs_estimator);
    const TxConfirmStats& stats = *Assert(StatsFor(horizon), "stats");
    // EstimateMedianVal indexes its rows and ring by the target without a check of its own, so a
    // target outside the horizon must stop here.
    if (confTarget <= 0 || static_cast<unsigned int>(confTarget) > stats.MaxConfirms()) return CFeeRate(0);
    if (successThreshold > 1) return CFeeRate(0);
    const double median = stats.EstimateMedianVal(confTarget, sufficientTxs, successThreshold, nBestSeenHeight, result);
    if (median < 0) return CFeeRate(0);
    return RateOf(median);
}

unsigned int CBlockPolicyEstimator::MaxTargetForHorizon(EstimatorHorizon horizon) const
{
    LOCK(cs_estimator);
    return Assert(StatsFor(horizon), "false")->MaxConfirms();
}

unsigned int CBlockPolicyEstimator::RecordedBlockSpan() const
{
    if (firstRecordedHeight == 0) return 0;
    Assert(nBestSeenHeight >= firstRecordedHeight);
    return nBestSeenHeight - firstRecordedHeight;
}

// Length of the block range that came with the loaded file, or 0 if there is none or it ended too
// long ago. The subtraction cannot wrap, because Read refuses a range ending above the best height
// and processBlock only raises that height.
unsigned int CBlockPolicyEstimator::HistoricalSpan() const
{
    if (historicalFirst == 0) return 0;
    Assert(historicalBest >= historicalFirst);
    if (nBestSeenHeight - historicalBest > OLDEST_ESTIMATE_HISTORY) return 0;
    return historicalBest - historicalFirst;
}

// Half the observed span leaves time to see transactions miss a target as well as meet it: 100
// blocks of history allow targets up to 50.
unsigned int CBlockPolicyEstimator::MaxUsableTarget() const
{
    return std::min(longHorizonStats->MaxConfirms(), std::max(RecordedBlockSpan(), HistoricalSpan()) / 2);
}

// Asks the shortest horizon that tracks the target, as it reacts fastest. Returns -1 for a target
// outside the long horizon or without enough data. The caller must hold the lock.
double CBlockPolicyEstimator::EstimateCombinedFee(unsigned int confTarget, double successThreshold,
                                                  bool checkShorterHorizon, EstimationResult* result) const
{
    double estimate = -1;
    if (confTarget >= 1 && confTarget <= longHorizonStats->MaxConfirms()) {
        const int target = static_cast<int>(confTarget);
        if (confTarget <= shortHorizonStats->MaxConfirms()) {
            estimate = shortHorizonStats->EstimateMedianVal(target, SUFFICIENT_TXS_SHORT, successThreshold, nBestSeenHeight, result);
        } else if (confTarget <= mediumHorizonStats->MaxConfirms()) {
            estimate = mediumHorizonStats->EstimateMedianVal(target, SUFFICIENT_FEETXS, successThreshold, nBestSeenHeight, result);
        } else {
            estimate = longHorizonStats->EstimateMedianVal(target, SUFFICIENT_FEETXS, successThreshold, nBestSeenHeight, result);
        }
        // A fee that confirms within a shorter horizon's longest target also does so within a
        // longer target. If that answer is cheaper, or the only one, it replaces the estimate
        // along with its details.
        if (checkShorterHorizon) {
            EstimationResult tempResult;
            if (confTarget > mediumHorizonStats->MaxConfirms()) {
                const double medMax = mediumHorizonStats->EstimateMedianVal(
                    static_cast<int>(mediumHorizonStats->MaxConfirms()), SUFFICIENT_FEETXS, successThreshold,
                    nBestSeenHeight, &tempResult);
                if (medMax > 0 && (estimate == -1 || medMax < estimate)) {
                    estimate = medMax;
                    if (result) *result = tempResult;
                }
            }
            // Compared after the medium horizon, so the short one has to beat the lower of the two
            // answers so far.
            if (confTarget > shortHorizonStats->MaxConfirms()) {
                const double shortMax = shortHorizonStats->EstimateMedianVal(
                    static_cast<int>(shortHorizonStats->MaxConfirms()), SUFFICIENT_TXS_SHORT, successThreshold,
                    nBestSeenHeight, &tempResult);
                if (shortMax > 0 && (estimate == -1 || shortMax < estimate)) {
                    estimate = shortMax;
                    if (result) *result = tempResult;
                }
            }
        }
    }
    return estimate;
}

// Returns the higher of the medium and long answers at 95%. A target within the short horizon goes
// to the medium one and a target within the medium one also to the long, so a brief drop in fees
// has less effect. Returns -1 if neither can answer.
double CBlockPolicyEstimator::EstimateConservativeFee(unsigned int doubleTarget, EstimationResult* result) const
{
    double estimate = -1;
    EstimationResult tempResult;
    // A horizon is only asked about targets it tracks: a loaded file may give the horizons other
    // lengths than the nested defaults.
    if (doubleTarget <= shortHorizonStats->MaxConfirms() && doubleTarget <= mediumHorizonStats->MaxConfirms()) {
        estimate = mediumHorizonStats->EstimateMedianVal(static_cast<int>(doubleTarget), SUFFICIENT_FEETXS,
                                                         DOUBLE_SUCCESS_PCT, nBestSeenHeight, result);
    }
    if (doubleTarget <= mediumHorizonStats->MaxConfirms() && doubleTarget <= longHorizonStats->MaxConfirms()) {
        const double longEstimate = longHorizonStats->EstimateMedianVal(static_cast<int>(doubleTarget), SUFFICIENT_FEETXS,
                                                                        DOUBLE_SUCCESS_PCT, nBestSeenHeight, &tempResult);
        if (longEstimate > estimate) {
            estimate = longEstimate;
            if (result) *result = tempResult;
        }
    }
    return estimate;
}

// Takes the highest of the estimates for half, full and double the target, so a longer target with
// a stricter share can raise the result but not lower it. details receives the estimate that won
// and the target really used. A zero rate means there is no answer.
CFeeRate CBlockPolicyEstimator::EstimateSmartFee(int confTarget, FeeEstimateDetails* details, bool conservative) const
{
    LOCK(cs_estimator);
    if (details) {
        details->requestedTarget = confTarget;
        details->returnedTarget = confTarget;
    }
    if (confTarget <= 0 || static_cast<unsigned int>(confTarget) > longHorizonStats->MaxConfirms()) return CFeeRate(0);
    // No estimate is made for the very next block.
    if (confTarget == 1) confTarget = 2;
    const unsigned int maxUsableEstimate = MaxUsableTarget();
    // With a usable span of 30, a request for 100 blocks is answered for 30, and returnedTarget
    // tells the caller.
    if (static_cast<unsigned int>(confTarget) > maxUsableEstimate) confTarget = static_cast<int>(maxUsableEstimate);
    if (details) details->returnedTarget = confTarget;
    // Too little history leaves a target of 0 or 1, for which nothing can be estimated.
    if (confTarget <= 1) return CFeeRate(0);

    const auto target = static_cast<unsigned int>(confTarget);
    EstimationResult tempResult;
    // The target is at least 2 here, so half of it is at least 1, the lowest that
    // EstimateCombinedFee accepts.
    double median = EstimateCombinedFee(target / 2, HALF_SUCCESS_PCT, true, &tempResult);
    if (details) {
        details->estimation = tempResult;
        details->reason = FeeEstimateReason::HALF_TARGET_60_PERCENT;
    }
    double actualEst = EstimateCombinedFee(target, SUCCESS_PCT, true, &tempResult);
    if (actualEst > median) {
        median = actualEst;
        if (details) {
            details->estimation = tempResult;
            details->reason = FeeEstimateReason::TARGET_85_PERCENT;
        }
    }
    // Past the long horizon this yields -1 and changes nothing, as with 2 * 600 = 1200 against
    // 1008. In conservative mode the shorter horizons may not pull the value down.
    const double doubleEst = EstimateCombinedFee(2 * target, DOUBLE_SUCCESS_PCT, !conservative, &tempResult);
    if (doubleEst > median) {
        median = doubleEst;
        if (details) {
            details->estimation = tempResult;
            details->reason = FeeEstimateReason::DOUBLE_TARGET_95_PERCENT;
        }
    }
    // Also tried in the ordinary mode when the three estimates above all came back empty.
    if (conservative || median == -1) {
        const double consEst = EstimateConservativeFee(2 * target, &tempResult);
        if (consEst > median) {
            median = consEst;
            if (details) {
                details->estimation = tempResult;
                details->reason = FeeEstimateReason::CONSERVATIVE_LONGER_HORIZON;
            }
        }
    }
    if (median < 0) return CFeeRate(0);
    return RateOf(median);
}

bool CBlockPolicyEstimator::Write(AutoFile& fileout) const
{
    try {
        LOCK(cs_estimator);
        fileout << int32_t{FILE_VERSION};
        // Read takes this second number as nVersionThatWrote and does not use it.
        fileout << int32_t{0};
        fileout << uint32_t{nBestSeenHeight};
        // The file has room for one block range. The current one takes over once it is longer than
        // half the loaded one: against a historical span of 100, 60 recorded blocks replace it and
        // 40 do not.
        if (RecordedBlockSpan() > HistoricalSpan() / 2) {
            fileout << uint32_t{firstRecordedHeight} << uint32_t{nBestSeenHeight};
        } else {
            fileout << uint32_t{historicalFirst} << uint32_t{historicalBest};
        }
        WriteDoubles(fileout, buckets);
        mediumHorizonStats->Write(fileout);
        shortHorizonStats->Write(fileout);
        longHorizonStats->Write(fileout);
    } catch (const std::exception&) {
        LogWarning("Unable to write policy estimator data (non-fatal)");
        return false;
    }
    return true;
}

// Loads everything into local objects and swaps them in at the end. Exceptions from the stream or
// the checks are caught here and become false.
bool CBlockPolicyEstimator::Read(AutoFile& filein)
{
    try {
        LOCK(cs_estimator);
        int32_t nVersionRequired, nVersionThatWrote;
        filein >> nVersionRequired >> nVersionThatWrote;
        if (nVersionRequired > FILE_VERSION) {
            throw std::runtime_error(tinyformat::formatString("File version (%d) too high to be read.", nVersionRequired));
        }
        uint32_t nFileBestSeenHeight;
        filein >> nFileBestSeenHeight;
        // A file of an older layout is not parsed any further. The estimator keeps its state, the
        // best height included, and the call still counts as a success.
        if (nVersionRequired < FILE_VERSION) {
            LogWarning("Incompatible old fee estimation data (non-fatal). Version: %d", nVersionRequired);
            return true;
        }
        uint32_t nFileHistoricalFirst, nFileHistoricalBest;
        filein >> nFileHistoricalFirst >> nFileHistoricalBest;
        if (nFileHistoricalFirst > nFileHistoricalBest || nFileHistoricalBest > nFileBestSeenHeight) {
            throw std::runtime_error("Corrupt estimates file. Historical block range for estimates is invalid");
        }
        std::vector<double> fileBuckets;
        ReadDoubles(filein, fileBuckets);
        const size_t numBuckets = fileBuckets.size();
        if (numBuckets < MIN_BUCKETS || numBuckets > MAX_BUCKETS) {
            throw std::runtime_error("Corrupt estimates file. Must have between 2 and 1000 feerate buckets");
        }
        // Every lookup relies on increasing bounds; only the catch-all last one may be infinite.
        for (size_t i = 0; i < numBuckets; ++i) {
            const bool finite_ok = i + 1 == numBuckets || std::isfinite(fileBuckets[i]);
            const bool increasing = i == 0 || fileBuckets[i] > fileBuckets[i - 1];
            if (!finite_ok || !increasing || std::isnan(fileBuckets[i])) {
                throw std::runtime_error("Corrupt estimates file. Feerate buckets must be finite and strictly increasing");
            }
        }
        std::map<double, unsigned int> fileBucketMap;
        for (unsigned int i = 0; i < numBuckets; ++i) fileBucketMap[fileBuckets[i]] = i;

        // The defaults passed here only construct the object; Read replaces the averages, decay
        // and scale. Medium, short, long is the order in which Write stores them.
        auto fileMediumStats = std::make_unique<TxConfirmStats>(buckets, bucketMap, MED_BLOCK_PERIODS, MED_DECAY, MED_SCALE);
        fileMediumStats->Read(filein, numBuckets);
        auto fileShortStats = std::make_unique<TxConfirmStats>(buckets, bucketMap, SHORT_BLOCK_PERIODS, SHORT_DECAY, SHORT_SCALE);
        fileShortStats->Read(filein, numBuckets);
        auto fileLongStats = std::make_unique<TxConfirmStats>(buckets, bucketMap, LONG_BLOCK_PERIODS, LONG_DECAY, LONG_SCALE);
        fileLongStats->Read(filein, numBuckets);

        // All read: the new horizons refer to the estimator's own bucket members, whose contents
        // are replaced in place, so nothing changed before this point.
        buckets = std::move(fileBuckets);
        bucketMap = std::move(fileBucketMap);
        mediumHorizonStats = std::move(fileMediumStats);
        shortHorizonStats = std::move(fileShortStats);
        longHorizonStats = std::move(fileLongStats);
        nBestSeenHeight = nFileBestSeenHeight;
        historicalFirst = nFileHistoricalFirst;
        historicalBest = nFileHistoricalBest;
    } catch (const std::exception& e) {
        LogWarning("Unable to read policy estimator data (non-fatal): %s", e.what());
        return false;
    }
    return true;
}

// Untracks what is left as not confirmed, so transactions that waited long enough become failures
// in the averages. Otherwise that knowledge would be lost, as tracked transactions are not written
// to the file.
void CBlockPolicyEstimator::FlushUnconfirmed()
{
    const auto startclear = MockableSteadyNow();
    LOCK(cs_estimator);
    const size_t num_entries = trackedTxMap.size();
    while (!trackedTxMap.empty()) {
        UntrackTx(trackedTxMap.begin()->first, false);
    }
    const auto endclear = MockableSteadyNow();
    LogDebug(VXLog::ESTIMATEFEE, "Recorded %u unconfirmed txs from mempool in %.3fs\n", num_entries,
             std::chrono::duration<double>(endclear - startclear).count());
}

// The unconfirmed transactions must go first, so that their failures are part of the averages
// being written.
void CBlockPolicyEstimator::FlushAll()
{
    FlushUnconfirmed();
    FlushFeeEstimates();
}

bool CBlockPolicyEstimator::FlushFeeEstimates()
{
    // A new image goes to a temporary file that replaces the old one only once it is complete
    // and on the disk, so a crash mid-write keeps the previous estimates.
    // Callers (the hourly task, the RPC, shutdown) share the one temporary file: one at a time.
    LOCK(m_flush_mutex);
    const fs::path tmp_path = estimatesFilePath + ".new";
    AutoFile est_file{fsbridge::fopen(tmp_path, "wb")};
    if (est_file.IsNull() || !Write(est_file) || !est_file.Commit()) {
        LogWarning("Failed to write fee estimates to %s. Continue anyway.", PathToUtf8String(estimatesFilePath));
        (void)est_file.fclose();
        std::error_code ec;
        fs::remove(tmp_path, ec);
        return false;
    }
    // Closing can still report a write error, so its result is checked before the old file is
    // replaced.
    if (est_file.fclose() != 0) {
        LogWarning("Failed to close fee estimates file %s: %s. Continuing anyway.", PathToUtf8String(estimatesFilePath),
                   std::strerror(errno));
        std::error_code ec;
        fs::remove(tmp_path, ec);
        return false;
    }
    if (!ReplaceFileByRename(tmp_path, estimatesFilePath)) {
        LogWarning("Failed to write fee estimates to %s. Continue anyway.", PathToUtf8String(estimatesFilePath));
        std::error_code ec;
        fs::remove(tmp_path, ec);
        return false;
    }
    LogInfo("Flushed fee estimates to %s.\n", PathToUtf8String(estimatesFilePath.filename()));
    return true;
}

std::chrono::hours CBlockPolicyEstimator::EstimatesFileAge() const
{
    std::error_code ec;
    const auto file_time = fs::last_write_time(estimatesFilePath, ec);
    // A file whose time cannot be read counts as new, so the age limit in the constructor does not
    // reject it.
    if (ec) return std::chrono::hours{0};
    return std::chrono::duration_cast<std::chrono::hours>(fs::file_time_type::clock::now() - file_time);
}

// Defines getters that evaluate expr under the lock. The types used below are returned by value,
// so a caller keeps no reference to state that a new block or a load may change.
#define ESTIMATOR_GETTER(type, name, expr) \
    type CBlockPolicyEstimator::name() const \
    {                                         \
        LOCK(cs_estimator);                   \
        return expr;                          \
    }
ESTIMATOR_GETTER(unsigned int, BestSeenHeight, nBestSeenHeight)
ESTIMATOR_GETTER(unsigned int, HistoricalFirst, historicalFirst)
ESTIMATOR_GETTER(unsigned int, HistoricalBest, historicalBest)
ESTIMATOR_GETTER(unsigned int, FirstRecordedHeight, firstRecordedHeight)
ESTIMATOR_GETTER(size_t, TrackedCount, trackedTxMap.size())
ESTIMATOR_GETTER(unsigned int, UntrackedSinceBlock, untrackedSinceBlock)
ESTIMATOR_GETTER(std::vector<double>, Buckets, buckets)
#undef ESTIMATOR_GETTER

fs::path FeeEstimatesPath(const ArgsManager& args)
{
    return args.GetDataDirectory(true) / "fee_estimates.dat";
}

namespace {
// Steps begin at half the incremental rate, but at 1 or more, since a start of 0 would never grow
// and the loop would not end. A rate of 1000 gives 0, 500, 550, 605 and so on.
std::set<double> MakeFeeSet(const CFeeRate& min_incremental_fee, double max_filter_fee_rate, double fee_filter_spacing)
{
    std::set<double> fee_set;
    const CAmount min_fee_limit = std::max<CAmount>(1, min_incremental_fee.GetFeePerK() / 2);
    fee_set.insert(0);
    for (double bucket_boundary = static_cast<double>(min_fee_limit); bucket_boundary <= max_filter_fee_rate;
         bucket_boundary *= fee_filter_spacing) {
        fee_set.insert(bucket_boundary);
    }
    return fee_set;
}
} // namespace

FeeFilterQuantizer::FeeFilterQuantizer(const CFeeRate& min_incremental_fee, FastRandomContext& rng)
    : m_fee_set{MakeFeeSet(min_incremental_fee, MAX_FILTER_FEERATE, FEE_FILTER_SPACING)}, insecure_rand{rng}
{
}

// Replaces the value by a neighbouring step chosen at random, so the result does not reveal the
// exact input. With steps of 500 and 550, an input of 520 gives 500 about two times in three and
// 550 otherwise.
CAmount FeeFilterQuantizer::Quantize(CAmount current_min_fee)
{
    auto it = m_fee_set.lower_bound(static_cast<double>(current_min_fee));
    if (it == m_fee_set.end()) {
        // Above the largest step the last one is used. It exists in any case, because MakeFeeSet
        // inserts 0.
        it = std::prev(it);
    } else if (it != m_fee_set.begin()) {
        LOCK(m_insecure_rand_mutex);
        // An input that equals a step can move down as well. The first step, 0, has nothing below
        // it and was left out by the condition above.
        if (insecure_rand.RandomBits(32) % 3 != 0) --it;
    }
    return static_cast<CAmount>(*it);
}
