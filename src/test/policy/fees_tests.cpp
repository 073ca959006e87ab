// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Expected estimates, byte images and bucket values come from test/models/fee_estimator_model.py,
// an independent model of the estimator and its file.

#include <policy/fees.h>

#include <crypto/hex_base.h>
#include <crypto/sha256.h>
#include <primitives/transaction.h>
#include <random.h>
#include <serialize.h>
#include <streams.h>
#include <test/lib/failed_check.h>
#include <test/lib/files.h>
#include <test/lib/scratch_dir.h>
#include <test/util/log_capture.h>
#include <util/serfloat.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace {

// The id goes into both the output value and the lock time, so different ids give different
// transactions, and the same id rebuilds an identical one. Market::Run relies on this: it stores
// ids and calls MakeTx again when a transaction confirms or expires.
CTransactionRef MakeTx(uint32_t id)
{
    CMutableTransaction mtx;
    mtx.vout.emplace_back(static_cast<CAmount>(id), CScript{});
    mtx.nLockTime = id;
    return MakeTransactionRef(std::move(mtx));
}

// The trailing values are the ones an accepted transaction needs: no ignored rejects, not in a
// package, chain current and no mempool parents. Tests that want a transaction left untracked
// change one of these fields afterwards.
NewMempoolTransactionInfo NewTx(uint32_t id, CAmount fee, int64_t vsize, unsigned int height)
{
    return NewMempoolTransactionInfo{MakeTx(id), fee, vsize, height, {}, false, true, true};
}

std::string Sha256Hex(const std::string& bytes)
{
    unsigned char out[Sha256Hasher::OUTPUT_SIZE];
    Sha256Hasher().Write(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()).Finalize(out);
    return HexStrOf(std::span<const unsigned char>{out});
}

/** Serializes the estimator's file image through its own writer into a scratch file. */
std::string ImageOf(const CBlockPolicyEstimator& est, const fs::path& path)
{
    {
        AutoFile file{fsbridge::fopen(path, "wb")};
        EXPECT_TRUE(est.Write(file));
        // Closing is checked as well as writing, because buffered bytes may reach the disk only
        // here and a late failure would otherwise leave a short image to be compared.
        EXPECT_EQ(file.fclose(), 0);
    }
    return ReadTextFile(path);
}

/** Drives an estimator with the synthetic fee markets of the model. */
struct Market {
    struct Pending {
        uint32_t id;
        CAmount fee;
        unsigned int entry;
        // Empty when the transaction never confirms. Such an entry leaves the pending list at
        // expire_at instead.
        std::optional<unsigned int> confirm_at;
        unsigned int expire_at;
    };
    static constexpr int64_t VSIZE = 250;
    // A fixed start value makes the noisy market repeatable. The state belongs to the instance, so
    // a new Market replays the same sequence from the beginning.
    uint64_t lcg_state{29};

    // A linear congruential step on 64 bits, where unsigned wraparound is part of the arithmetic.
    // The low bits of such a generator are weak, so the top 31 are returned.
    uint64_t Next()
    {
        lcg_state = lcg_state * 6364136223846793005ULL + 1442695040888963407ULL;
        return lcg_state >> 33;
    }

    // Draws eight transactions as a map from fee rate to confirmation delays. Rates are 1000 to
    // 60999, and two equal draws share one list. The rate must be drawn before r, since swapping
    // the two calls would change the whole market and its expected values.
    std::map<CAmount, std::vector<std::optional<unsigned int>>> NoisyBlock()
    {
        std::map<CAmount, std::vector<std::optional<unsigned int>>> out;
        for (int i = 0; i < 8; ++i) {
            const auto rate = static_cast<CAmount>(1000 + Next() % 60000);
            const auto r = static_cast<int64_t>(Next() % 10);
            std::optional<unsigned int> delay;
            // Higher rates confirm sooner, with r as jitter; r == 0, about one draw in ten, leaves
            // the delay empty. Rate 10000 with r = 5 gives 60000 / 6000 + 5 - 3 = 12 blocks. Rate
            // 60999 with r = 1 gives 1 + 1 - 3 = -1, raised to 1 because nothing confirms before
            // the next block.
            if (r != 0) delay = static_cast<unsigned int>(std::max<int64_t>(1, (70000 - rate) / 6000 + r - 3));
            out[rate].push_back(delay);
        }
        return out;
    }

    // Each round adds transactions at height h - 1, hands the estimator the confirmations of block
    // h, and then reports expiries. Transactions have to enter before their block is processed,
    // because the estimator takes them only at its best seen height.
    void Run(CBlockPolicyEstimator& est, const std::string& name, unsigned int blocks)
    {
        // Fee rate to confirmation delay in blocks for the two regular markets; nullopt marks a
        // rate that never confirms. Any other name except "noisy" makes fixed.at throw.
        const std::map<std::string, std::map<CAmount, std::optional<unsigned int>>> fixed{
            {"steady", {{25000, 1}, {12000, 2}, {6000, 4}, {3000, 10}, {1500, std::nullopt}}},
            {"congested", {{60000, 1}, {40000, 3}, {20000, 8}, {8000, 30}, {2000, std::nullopt}}},
        };
        std::vector<Pending> pending;
        uint32_t id = 0;
        for (unsigned int h = 1; h <= blocks; ++h) {
            std::map<CAmount, std::vector<std::optional<unsigned int>>> per_block;
            if (name == "noisy") {
                per_block = NoisyBlock();
            } else {
                // Three transactions per rate and block, all with the same delay.
                for (const auto& [rate, delay] : fixed.at(name)) per_block[rate].assign(3, delay);
            }
            for (const auto& [rate, delays] : per_block) {
                for (const auto& delay : delays) {
                    ++id;
                    // Integer division drops fractions, so a noisy rate of 1001 pays 1001 * 250 /
                    // 1000 = 250, which is an effective rate of 1000. The fixed rates divide
                    // evenly, for example 25000 pays 6250.
                    const CAmount fee = rate * VSIZE / 1000;
                    est.processTransaction(NewTx(id, fee, VSIZE, h - 1));
                    std::optional<unsigned int> at;
                    // A delay of 1 means the very next block: entry at h - 1 and confirmation at
                    // h, within this same round.
                    if (delay) at = h - 1 + *delay;
                    pending.push_back({id, fee, h - 1, at, h - 1 + 30});
                }
            }
            // One package transaction per block, which the estimator must not track. It is not
            // added to pending, so if it were tracked it would raise TrackedCount above the
            // expected number.
            ++id;
            auto in_package = NewTx(id, 100000, VSIZE, h - 1);
            in_package.m_in_package = true;
            est.processTransaction(in_package);

            std::vector<RemovedMempoolTransactionInfo> confirmed;
            std::vector<Pending> still;
            for (const auto& p : pending) {
                // An empty confirm_at compares unequal to any height, so transactions that never
                // confirm stay in the list.
                if (p.confirm_at == h) {
                    confirmed.push_back({MakeTx(p.id), p.fee, VSIZE, p.entry});
                } else {
                    still.push_back(p);
                }
            }
            pending = std::move(still);
            est.MempoolTransactionsRemovedForBlock(confirmed, h);
            std::vector<Pending> kept;
            for (const auto& p : pending) {
                // Expiry comes after the block of the same height, so these transactions have
                // waited the full 30 blocks when they are removed. Those with a confirmation
                // height are skipped: the 8000 rate of "congested" also reaches 30 blocks, but it
                // confirms.
                if (!p.confirm_at && p.expire_at == h) {
                    est.TransactionRemovedFromMempool(MakeTx(p.id), MemPoolRemovalReason::EXPIRY, 0);
                } else {
                    kept.push_back(p);
                }
            }
            pending = std::move(kept);
        }
    }
};

// One EstimateSmartFee query, asked in economical and in conservative mode. Rates are per kvB with
// 0 for no estimate, and the reasons are the numeric values of the reason enum. Both modes are
// expected to pass through the same market, but returned is compared with the economical answer.
struct SmartCase {
    int target;
    CAmount econ;
    CAmount cons;
    int returned;
    int econ_reason;
    int cons_reason;
};

struct RawCase {
    EstimatorHorizon horizon;
    int target;
    double threshold;
    CAmount rate;
};

// The expected state after a market has run for the given number of blocks. tracked counts
// transactions still waiting: for "steady" the delays 2, 4 and 10 leave 3, 9 and 27, and the
// unconfirmed rate leaves 29 rounds of 3, so 3 + 9 + 27 + 87 = 126.
struct MarketCase {
    std::string name;
    unsigned int blocks;
    size_t tracked;
    unsigned int first;
    std::vector<SmartCase> smart;
    std::vector<RawCase> raw;
    std::string image_sha256;
};

// Pairs six fixed queries with their expected rates, so the arguments must follow the order of the
// list. The last query uses a threshold of exactly 1.0, the highest that can still give an
// estimate.
const std::vector<RawCase> RAW_QUERIES(CAmount a, CAmount b, CAmount c, CAmount d, CAmount e, CAmount f)
{
    return {{EstimatorHorizon::SHORT, 1, 0.95, a}, {EstimatorHorizon::SHORT, 3, 0.85, b},
            {EstimatorHorizon::MEDIUM, 8, 0.95, c}, {EstimatorHorizon::LONG, 48, 0.5, d},
            {EstimatorHorizon::LONG, 1008, 0.95, e}, {EstimatorHorizon::MEDIUM, 48, 1.0, f}};
}

// Builds the smart cases of a market where both modes agree and report reason 1. There are nine
// targets, so rates may hold at most nine entries.
std::vector<SmartCase> Uniform(const std::vector<CAmount>& rates, int max_usable)
{
    const int targets[] = {1, 2, 3, 6, 12, 24, 48, 100, 1008};
    std::vector<SmartCase> out;
    for (size_t i = 0; i < rates.size(); ++i) {
        // Target 1 is answered as 2, and longer targets are cut to max_usable. The caps passed in
        // equal half the span from the first recorded height to the last block, rounded down: (300
        // - 1) / 2 = 149 and (7 - 2) / 2 = 2.
        const int returned = std::min(targets[i] == 1 ? 2 : targets[i], max_usable);
        out.push_back({targets[i], rates[i], rates[i], returned, 1, 1});
    }
    return out;
}

// Built once on first use and kept for the whole run, so the returned reference stays valid.
const std::vector<MarketCase>& MarketCases()
{
    static const std::vector<MarketCase> cases{
        {"steady", 300, 126, 1, Uniform({25000, 25000, 25000, 12000, 6000, 3000, 3000, 3000, 3000}, 149),
         RAW_QUERIES(25000, 12000, 6000, 3000, 3000, 3000),
         "829edb96e6d6787cb7002d1106a6b1c76eba5be0a409430d87448bc5b8e1b6bb"},
        {"congested", 300, 201, 1, Uniform({60000, 60000, 60000, 40000, 40000, 20000, 20000, 8000, 8000}, 149),
         RAW_QUERIES(60000, 40000, 20000, 8000, 8000, 8000),
         "39beddb70d60d09136cb2a882b3f8983609b153a69ee3114e67f6047005d9e35"},
        {"noisy", 300, 76, 2,
         {{1, 0, 0, 2, 1, 1}, {2, 0, 0, 2, 1, 1}, {3, 0, 0, 3, 1, 1}, {6, 0, 0, 6, 1, 1},
          {12, 55819, 55819, 12, 2, 2}, {24, 12230, 12230, 24, 1, 1}, {48, 2230, 6172, 48, 1, 3},
          {100, 2230, 6172, 100, 1, 3}, {1008, 2230, 6172, 149, 1, 3}},
         RAW_QUERIES(0, 0, 0, 6172, 6172, 2230),
         "99c8a605ede72bd8f5a02c5991b0b346960de182d0b486c324719aae59577fa9"},
        {"noisy", 7, 49, 2, Uniform({0, 0, 0, 0, 0, 0, 0, 0, 0}, 2), RAW_QUERIES(0, 0, 0, 0, 0, 0),
         "a23dc8294d52bf53fa2ca5226e92a706334ffee42e194d23fb5b0d6822ceac3d"},
    };
    return cases;
}

// The numbers of buckets and periods set the image size, not what was recorded, so the 7-block
// market has the same size as the 300-block ones.
constexpr size_t IMAGE_SIZE = 247985;

} // namespace

TEST(FeeEstimatorTest, DefaultBucketsAreRepeatedProductsEndingInCatchAll)
{
    ScratchDir dir;
    CBlockPolicyEstimator est{dir / "fee_estimates.dat", false};
    const std::vector<double> b = est.Buckets();
    ASSERT_EQ(b.size(), 190u);
    EXPECT_EQ(b[0], 1000.0);
    EXPECT_EQ(b[1], 1050.0);
    EXPECT_EQ(b[2], 1102.5);
    // Compared by bits because repeated multiplication by 1.05 accumulates rounding; computing the
    // power directly could end in a slightly different double.
    EXPECT_EQ(DoubleToIeeeBits(b[188]), 0x41625dbc81c06f4aULL);
    EXPECT_EQ(b[189], 1e99);
    est.WithStats(EstimatorHorizon::MEDIUM, [](const TxConfirmStats& s) {
        // A bucket's value is its inclusive upper bound: 1000 still belongs to bucket 0 and
        // 1000.0001 to bucket 1. The pair 9629156 and 9629157 straddles the last regular bound,
        // and everything above it falls into the catch-all.
        const std::vector<std::pair<double, unsigned int>> cases{
            {0, 0}, {999.5, 0}, {1000, 0}, {1000.0001, 1}, {1050, 1}, {9629156.0, 188}, {9629157.0, 189}, {1e300, 189}};
        for (const auto& [rate, bucket] : cases) EXPECT_EQ(s.BucketIndex(rate), bucket) << rate;
        return 0;
    });
    EXPECT_EQ(est.MaxTargetForHorizon(EstimatorHorizon::SHORT), 12u);
    EXPECT_EQ(est.MaxTargetForHorizon(EstimatorHorizon::MEDIUM), 48u);
    EXPECT_EQ(est.MaxTargetForHorizon(EstimatorHorizon::LONG), 1008u);
    EXPECT_EQ(HorizonName(EstimatorHorizon::MEDIUM), "medium");
}

TEST(FeeEstimatorTest, AHorizonThatNamesNoStatisticsIsAnInternalBug)
{
    ScratchDir dir;
    CBlockPolicyEstimator est{dir / "fee_estimates.dat", false};
    const ChecksThrow checks_throw;
    const auto unknown = static_cast<EstimatorHorizon>(3);
    // The expected pair is the text of the failed condition and the function that checked it, so
    // renaming either in the estimator needs a change here.
    EXPECT_EQ(FailedCheckOf([&] { (void)est.EstimateRawFee(2, 0.8, unknown, nullptr); }),
              (FailedCheck{"stats", "EstimateRawFee"}));
    EXPECT_EQ(FailedCheckOf([&] { (void)est.MaxTargetForHorizon(unknown); }),
              (FailedCheck{"false", "MaxTargetForHorizon"}));
    EXPECT_EQ(FailedCheckOf([&] { (void)HorizonName(unknown); }), (FailedCheck{"false", "HorizonName"}));
    // The lock was given back on the way out.
    EXPECT_EQ(est.MaxTargetForHorizon(EstimatorHorizon::LONG), 1008u);
}

// Four buckets small enough to check by hand, with 1e99 taking rates above 3000. bucket_map must
// give each bound its index in buckets, so the two have to be changed together.
class ConfirmStatsTest : public ::testing::Test
{
protected:
    std::vector<double> buckets{1000, 2000, 3000, 1e99};
    std::map<double, unsigned int> bucket_map{{1000, 0}, {2000, 1}, {3000, 2}, {1e99, 3}};
};

TEST_F(ConfirmStatsTest, ConfirmationCountsFromItsPeriodOnward)
{
    TxConfirmStats stats{buckets, bucket_map, 42, 0.99931, 24};
    // With 24 blocks per period, 25 blocks reach into the second period. The confirmation
    // therefore misses index 0 and counts from index 1 up to the last.
    stats.RecordConfirmation(25, 1500);
    EXPECT_EQ(stats.ConfAvg()[0][1], 0);
    for (size_t p = 1; p < 42; ++p) EXPECT_EQ(stats.ConfAvg()[p][1], 1) << p;
    EXPECT_EQ(stats.TotalConfirmedAvg()[1], 1);
    EXPECT_EQ(stats.FeeRateSumAvg()[1], 1500);
    // A confirmation after zero or fewer blocks is ignored, so the total stays at 1.
    for (int n : {0, -3}) {
        stats.RecordConfirmation(n, 1500);
        EXPECT_EQ(stats.TotalConfirmedAvg()[1], 1);
    }
}

TEST_F(ConfirmStatsTest, FailuresNeedAWholePeriod)
{
    // entry height, blocks waited, failures expected in periods 1..4
    const std::vector<std::tuple<unsigned int, unsigned int, std::vector<int>>> cases{
        {100, 23, {0, 0, 0, 0}},
        {100, 24, {1, 0, 0, 0}},
        {100, 72, {1, 1, 1, 0}},
    };
    // Only completed periods count, by integer division: 23 / 24 = 0, 24 / 24 = 1 and 72 / 24 = 3
    // failures. RecordNewTx returns the bucket, which the caller has to hand back to removeTx. The
    // ring has 42 * 24 = 1008 rows, hence the slot entry % 1008.
    for (const auto& [entry, waited, expected] : cases) {
        TxConfirmStats stats{buckets, bucket_map, 42, 0.99931, 24};
        const unsigned int b = stats.RecordNewTx(entry, 2500);
        ASSERT_EQ(b, 2u);
        stats.removeTx(entry, entry + waited, b, false);
        for (size_t p = 0; p < expected.size(); ++p) EXPECT_EQ(stats.FailAvg()[p][b], expected[p]) << waited << " " << p;
        EXPECT_EQ(stats.UnconfirmedRing()[entry % 1008][b], 0);
        // A second removal finds nothing to take away and never goes negative.
        stats.removeTx(entry, entry + waited, b, true);
        EXPECT_EQ(stats.UnconfirmedRing()[entry % 1008][b], 0);
    }
}

TEST_F(ConfirmStatsTest, EmptyHistoryHasNoAnswerAndAFailRangeOverEverything)
{
    TxConfirmStats stats{buckets, bucket_map, 12, 0.962, 1};
    EstimationResult r;
    // -1 means no answer, as 0 could be taken for a rate. The unused pass range is marked with -1
    // too.
    EXPECT_EQ(stats.EstimateMedianVal(2, 0.5, 0.85, 100, &r), -1);
    EXPECT_EQ(r.pass.startRange, -1);
    EXPECT_EQ(r.pass.endRange, -1);
    EXPECT_EQ(r.pass.totalConfirmed, 0);
    EXPECT_EQ(r.fail.startRange, 0);
    EXPECT_EQ(r.fail.endRange, 1e99);
    EXPECT_EQ(r.fail.withinTarget + r.fail.totalConfirmed + r.fail.inMempool + r.fail.leftMempool, 0);
    EXPECT_EQ(r.decay, 0.962);
    EXPECT_EQ(r.scale, 1u);
}

TEST_F(ConfirmStatsTest, MedianBucketIsWhereHalfTheRangeIsReached)
{
    // Confirmed counts in buckets 0 and 1 (rates 500 and 1500); the data threshold is
    // 1.5 / (1 - 0.5) = 3.
    // Ranges start at the highest bucket and grow downwards until they hold enough data.
    const std::vector<std::tuple<int, int, double, double, double>> cases{
        // buckets 3 to 0; the first bucket's count equals the remaining half: it is the median bucket
        {2, 2, 500, 0, 4},
        // bucket 1 alone reaches the threshold, so the range is buckets 3 to 1
        {1, 3, 1500, 1000, 3},
    };
    // Two and two: bucket 1 holds only 2 of the needed 3, so bucket 0 joins; half of 4 is 2, which
    // bucket 0 reaches, giving its average of 500. One and three: bucket 1 suffices alone, the
    // average is 4500 / 3 = 1500, and the range starts at the bound below it, 1000. Nothing is
    // aged here, so the counts stay whole.
    for (const auto& [low, high, expected, start, total] : cases) {
        TxConfirmStats stats{buckets, bucket_map, 1, 0.5, 1};
        for (int i = 0; i < low; ++i) stats.RecordConfirmation(1, 500);
        for (int i = 0; i < high; ++i) stats.RecordConfirmation(1, 1500);
        EstimationResult r;
        EXPECT_EQ(stats.EstimateMedianVal(1, 1.5, 0.85, 10, &r), expected);
        EXPECT_EQ(r.pass.startRange, start);
        EXPECT_EQ(r.pass.endRange, 1e99);
        EXPECT_EQ(r.pass.totalConfirmed, total);
    }
}

/** The averages of one horizon, aged the plain way: every element times the decay, every block. */
struct DecayModel {
    std::vector<std::vector<double>> conf, fail;
    std::vector<double> total, sums;
    // Copies the averages as they are now. Whatever is recorded in the statistics afterwards has
    // to be added to the model by hand.
    explicit DecayModel(const TxConfirmStats& s)
        : conf{s.ConfAvg()}, fail{s.FailAvg()}, total{s.TotalConfirmedAvg()}, sums{s.FeeRateSumAvg()} {}
    void Decay(double d)
    {
        for (auto& row : conf) for (double& v : row) v = v * d;
        for (auto& row : fail) for (double& v : row) v = v * d;
        for (double& v : total) v = v * d;
        for (double& v : sums) v = v * d;
    }
};

// Comparing bit patterns is stricter than comparing doubles: 0.0 and -0.0 are equal as numbers but
// differ here.
std::vector<uint64_t> BitsOf(const std::vector<double>& values)
{
    std::vector<uint64_t> bits;
    for (double v : values) bits.push_back(DoubleToIeeeBits(v));
    return bits;
}

// The row count is asserted first, since the loop indexes both sides by it. A failed ASSERT leaves
// just this helper, and the calling test goes on.
void ExpectSameBits(const TxConfirmStats& s, const DecayModel& m, int step)
{
    ASSERT_EQ(s.ConfAvg().size(), m.conf.size());
    for (size_t p = 0; p < m.conf.size(); ++p) {
        EXPECT_EQ(BitsOf(s.ConfAvg()[p]), BitsOf(m.conf[p])) << step << " conf " << p;
        EXPECT_EQ(BitsOf(s.FailAvg()[p]), BitsOf(m.fail[p])) << step << " fail " << p;
    }
    EXPECT_EQ(BitsOf(s.TotalConfirmedAvg()), BitsOf(m.total)) << step;
    EXPECT_EQ(BitsOf(s.FeeRateSumAvg()), BitsOf(m.sums)) << step;
}

TEST_F(ConfirmStatsTest, DecayIsEachElementTimesTheFactorEveryBlock)
{
    // Ages with nothing recorded, then after a confirmation and after a failure: the horizon
    // holds exactly the doubles the element-by-element model computes, bit for bit.
    TxConfirmStats stats{buckets, bucket_map, 42, 0.99931, 24};
    DecayModel model{stats};
    int step{0};
    // Ages both sides by the same factor, which must match the decay given to stats, and compares
    // after each block so that the first differing step is named. step runs on across calls.
    const auto age = [&](int blocks) {
        for (int i = 0; i < blocks; ++i) {
            stats.DecayAverages();
            model.Decay(0.99931);
            ExpectSameBits(stats, model, ++step);
        }
    };
    age(5);
    stats.RecordConfirmation(25, 1500);
    for (size_t p = 1; p < 42; ++p) model.conf[p][1] += 1;
    model.total[1] += 1;
    model.sums[1] += 1500;
    age(7);
    const unsigned int b = stats.RecordNewTx(100, 2500);
    // Entered at 100 and removed at 172, it waited 72 blocks, or three whole periods of 24, which
    // the model mirrors below.
    stats.removeTx(100, 172, b, false);
    for (size_t p = 0; p < 3; ++p) model.fail[p][b] += 1;
    age(3);

    // Rows of many buckets, whatever width the multiplications run at, give the same doubles,
    // tails of rows included.
    std::vector<double> wide_buckets;
    std::map<double, unsigned int> wide_map;
    // 37 is odd, so rows cannot be split evenly into groups of 2, 4 or 8 doubles and a remainder
    // has to be handled.
    for (unsigned int b = 0; b < 37; ++b) {
        wide_buckets.push_back(1000.0 * (b + 1));
        wide_map[wide_buckets.back()] = b;
    }
    TxConfirmStats wide{wide_buckets, wide_map, 3, 0.962, 1};
    // 3 and 37 share no factor, so the 111 rounds hit each pair of delay and bucket exactly once.
    // The extra 0.5 * i is at most 55, which keeps the rate inside its bucket while making the
    // sums differ. The highest rate, 36055, stays below the last bound of 37000, as this map has
    // no catch-all.
    for (unsigned int i = 0; i < 37 * 3; ++i) wide.RecordConfirmation(1 + static_cast<int>(i % 3), 1000.0 * (i % 37) + 0.5 * i);
    DecayModel wide_model{wide};
    for (int i = 0; i < 40; ++i) {
        wide.DecayAverages();
        wide_model.Decay(0.962);
    }
    ExpectSameBits(wide, wide_model, 40);

    // A horizon that only failures ever touched ages as well.
    TxConfirmStats failed{buckets, bucket_map, 12, 0.962, 1};
    DecayModel failed_model{failed};
    // RecordNewTx runs first, as an argument, and supplies the bucket. Two blocks of waiting at
    // one block per period make two failures in bucket 0, while the confirmed counts and sums stay
    // zero.
    failed.removeTx(7, 9, failed.RecordNewTx(7, 500), false);
    for (size_t p = 0; p < 2; ++p) failed_model.fail[p][0] += 1;
    failed.DecayAverages();
    failed_model.Decay(0.962);
    ExpectSameBits(failed, failed_model, 0);
}

TEST_F(ConfirmStatsTest, AveragesReadFromAFileAge)
{
    // A horizon loaded from a file starts from the file's averages, whether they hold counts or
    // only zeros of either sign, and ages them like any other.
    ScratchDir dir;
    const fs::path path{dir / "stats.dat"};
    // Writes the statistics out and reads them into a new object with the same buckets, periods
    // and decay. The file is closed before it is opened again, and the second call overwrites the
    // first one's file.
    const auto reload = [&](const TxConfirmStats& written) {
        {
            AutoFile file{fsbridge::fopen(path, "wb")};
            written.Write(file);
            EXPECT_EQ(file.fclose(), 0);
        }
        auto read = std::make_unique<TxConfirmStats>(buckets, bucket_map, 12, 0.962, 1);
        AutoFile file{fsbridge::fopen(path, "rb")};
        read->Read(file, buckets.size());
        return read;
    };
    TxConfirmStats counted{buckets, bucket_map, 12, 0.962, 1};
    counted.RecordConfirmation(3, 2500);
    // Aging once before writing turns the counts into fractions such as 0.962, so the round trip
    // must keep full double precision.
    counted.DecayAverages();
    TxConfirmStats fresh{buckets, bucket_map, 12, 0.962, 1};
    for (const TxConfirmStats* written : {&counted, &fresh}) {
        const auto read = reload(*written);
        DecayModel model{*read};
        // The first comparison checks the round trip itself; the model used for aging starts from
        // what was read.
        ExpectSameBits(*read, DecayModel{*written}, 0);
        for (int i = 1; i <= 3; ++i) {
            read->DecayAverages();
            model.Decay(0.962);
            ExpectSameBits(*read, model, i);
        }
    }
}

TEST_F(ConfirmStatsTest, WaitingCountsOnlyExistingHeights)
{
    // At best height 5 a 12-row ring holds nothing for heights below 0: the slot of height 11
    // (a stale or unrelated count) must not count as a transaction that waited.
    TxConfirmStats stats{buckets, bucket_map, 12, 0.5, 1};
    stats.RecordConfirmation(1, 1500);
    stats.RecordConfirmation(1, 1500);
    // Slot 11 is where height -1 would wrap to in a ring of 12. Counting it would turn 2 successes
    // of 2 into 2 of 3, below the required 0.95, and the estimate would fail.
    stats.RecordNewTx(11, 1500);
    EstimationResult r;
    EXPECT_EQ(stats.EstimateMedianVal(1, 0.5, 0.95, 5, &r), 1500);
    EXPECT_EQ(r.pass.inMempool, 0);
    // A transaction that really waited (entered at height 3) does count.
    stats.RecordNewTx(3, 1500);
    // Entered at 3 and still waiting at 5, the transaction has missed the target of 1 block. The
    // success rate drops to 2 / 3, so no range passes.
    EXPECT_EQ(stats.EstimateMedianVal(1, 0.5, 0.95, 5, &r), -1);
    EXPECT_EQ(r.fail.inMempool, 1);
}

TEST(FeeEstimatorTest, TrackingRules)
{
    ScratchDir dir;
    CBlockPolicyEstimator est{dir / "fee_estimates.dat", false};
    est.processBlock({}, 10);
    ASSERT_EQ(est.BestSeenHeight(), 10u);

    est.processTransaction(NewTx(1, 500, 250, 9)); // not at the best height: ignored, not counted
    EXPECT_EQ(est.TrackedCount(), 0u);
    EXPECT_EQ(est.UntrackedSinceBlock(), 0u);

    // Four copies of an acceptable transaction, each given its own id and then one disqualifying
    // field. Distinct ids keep a rejection from being explained by a duplicate.
    std::vector<NewMempoolTransactionInfo> untracked(4, NewTx(0, 500, 250, 10));
    for (uint32_t i = 0; i < 4; ++i) untracked[i].m_tx = MakeTx(10 + i);
    untracked[0].m_ignore_rejects.insert("min relay fee not met");
    untracked[1].m_in_package = true;
    untracked[2].m_chain_current = false;
    untracked[3].m_no_mempool_parents = false;
    for (const auto& tx : untracked) est.processTransaction(tx);
    EXPECT_EQ(est.TrackedCount(), 0u);
    EXPECT_EQ(est.UntrackedSinceBlock(), 4u);

    est.processTransaction(NewTx(20, 500, 250, 10));
    est.processTransaction(NewTx(20, 500, 250, 10)); // announced twice: tracked once
    EXPECT_EQ(est.TrackedCount(), 1u);

    // A block at or below the best height changes nothing, not even the decay.
    est.processBlock({{MakeTx(20), 500, 250, 10}}, 11);
    // The empty block at 10 did not start the record; the first block that confirms a tracked
    // transaction did.
    EXPECT_EQ(est.FirstRecordedHeight(), 11u);
    // 500 paid for 250 vbytes is a rate of 2000. The count is exactly 1, so the block's decay was
    // applied before its confirmations were added; a further decay would show as a smaller value.
    const double before = est.WithStats(EstimatorHorizon::SHORT, [](const TxConfirmStats& s) { return s.TotalConfirmedAvg()[s.BucketIndex(2000)]; });
    EXPECT_EQ(before, 1);
    est.processBlock({}, 11);
    est.processBlock({}, 4);
    EXPECT_EQ(est.WithStats(EstimatorHorizon::SHORT, [](const TxConfirmStats& s) { return s.TotalConfirmedAvg()[s.BucketIndex(2000)]; }), before);
    EXPECT_EQ(est.UntrackedSinceBlock(), 0u);
}

TEST(FeeEstimatorTest, FlushUnconfirmedCountsWholePeriodsOfWaitingAsFailures)
{
    ScratchDir dir;
    CBlockPolicyEstimator est{dir / "fee_estimates.dat", false};
    est.processBlock({}, 10);
    est.processTransaction(NewTx(1, 500, 250, 10)); // 2000 per kvB, waits 3 blocks
    for (unsigned int h = 11; h <= 13; ++h) est.processBlock({}, h);
    est.processTransaction(NewTx(2, 500, 250, 13)); // waits no block at all
    ASSERT_EQ(est.TrackedCount(), 2u);

    // The message is logged at debug level, so the category must be on before the capture. The
    // logger is shared by the whole process, so the category is turned off again below.
    GlobalLogger().EnableCategory(VXLog::LogFlags::ESTIMATEFEE);
    GlobalLogger().SetCategoryLogLevel(VXLog::LogFlags::ESTIMATEFEE, VXLog::Level::Debug);
    {
        LogCapture log;
        est.FlushUnconfirmed();
        EXPECT_TRUE(log.Contains("Recorded 2 unconfirmed txs from mempool in "));
    }
    GlobalLogger().DisableCategory(VXLog::LogFlags::ESTIMATEFEE);
    EXPECT_EQ(est.TrackedCount(), 0u);

    // Three blocks of waiting: three short periods (one block each), one medium period (two blocks),
    // no long period (24 blocks). The transaction that waited no block adds nothing.
    const auto failures{[&](EstimatorHorizon horizon) {
        return est.WithStats(horizon, [](const TxConfirmStats& s) {
            std::vector<double> row;
            for (const auto& period : s.FailAvg()) row.push_back(period[s.BucketIndex(2000)]);
            return row;
        });
    }};
    const std::vector<double> short_failures{failures(EstimatorHorizon::SHORT)};
    ASSERT_EQ(short_failures.size(), 12u);
    for (size_t p = 0; p < short_failures.size(); ++p) EXPECT_EQ(short_failures[p], p < 3 ? 1 : 0) << p;
    const std::vector<double> medium_failures{failures(EstimatorHorizon::MEDIUM)};
    ASSERT_EQ(medium_failures.size(), 24u);
    for (size_t p = 0; p < medium_failures.size(); ++p) EXPECT_EQ(medium_failures[p], p < 1 ? 1 : 0) << p;
    for (const double f : failures(EstimatorHorizon::LONG)) EXPECT_EQ(f, 0);
    // Nothing waits any more.
    est.WithStats(EstimatorHorizon::SHORT, [](const TxConfirmStats& s) {
        for (const auto& row : s.UnconfirmedRing()) {
            for (const int n : row) EXPECT_EQ(n, 0);
        }
        for (const int n : s.UnconfirmedOld()) EXPECT_EQ(n, 0);
        return 0;
    });
}

TEST(FeeEstimatorTest, FlushAllWritesTheImageThatIncludesTheFailures)
{
    ScratchDir dir;
    const fs::path path{dir / "fee_estimates.dat"};
    CBlockPolicyEstimator est{path, false};
    est.processBlock({}, 10);
    est.processTransaction(NewTx(1, 500, 250, 10));
    for (unsigned int h = 11; h <= 13; ++h) est.processBlock({}, h);
    // Taken while the transaction is still waiting. Its difference from the final file shows that
    // the flush really recorded failures, which the comparison with after.dat alone could not.
    const std::string before{ImageOf(est, dir / "before.dat")};
    ASSERT_FALSE(fs::exists(path));

    est.FlushAll();
    EXPECT_EQ(est.TrackedCount(), 0u);
    const std::string written{ReadTextFile(path)};
    EXPECT_EQ(written, ImageOf(est, dir / "after.dat"));
    EXPECT_NE(written, before);
    EXPECT_FALSE(fs::exists(dir / "fee_estimates.dat.new"));
}

TEST(FeeEstimatorTest, FreshEstimatorAndTargetLimits)
{
    ScratchDir dir;
    CBlockPolicyEstimator est{dir / "fee_estimates.dat", false};
    // Valid targets run from 1 to 1008. Outside that range the fee is zero and the requested
    // target is returned unchanged.
    for (int target : {0, -1, 1009}) {
        FeeEstimateDetails d;
        EXPECT_EQ(est.EstimateSmartFee(target, &d, true), CFeeRate(0));
        EXPECT_EQ(d.requestedTarget, target);
        EXPECT_EQ(d.returnedTarget, target);
    }
    FeeEstimateDetails d;
    EXPECT_EQ(est.EstimateSmartFee(1, &d, false), CFeeRate(0));
    EXPECT_EQ(d.requestedTarget, 1);
    // Target 1 is valid, but with no recorded blocks the usable maximum is 0, and the returned
    // target is cut to that.
    EXPECT_EQ(d.returnedTarget, 0);
    EXPECT_EQ(est.EstimateFee(1), CFeeRate(0));
    EXPECT_EQ(est.EstimateRawFee(1, 1.0, EstimatorHorizon::SHORT), CFeeRate(0));
}

TEST(FeeEstimatorTest, FeeMarketsMatchModel)
{
    ScratchDir dir;
    for (const MarketCase& mc : MarketCases()) {
        SCOPED_TRACE(mc.name + " " + std::to_string(mc.blocks));
        CBlockPolicyEstimator est{dir / "none.dat", false};
        // The estimator and the market are both new for each row, so no history carries over and
        // the noisy sequence restarts.
        Market market;
        market.Run(est, mc.name, mc.blocks);
        EXPECT_EQ(est.TrackedCount(), mc.tracked);
        EXPECT_EQ(est.FirstRecordedHeight(), mc.first);
        for (const SmartCase& sc : mc.smart) {
            FeeEstimateDetails econ, cons;
            EXPECT_EQ(est.EstimateSmartFee(sc.target, &econ, false).GetFeePerK(), sc.econ) << sc.target;
            EXPECT_EQ(est.EstimateSmartFee(sc.target, &cons, true).GetFeePerK(), sc.cons) << sc.target;
            EXPECT_EQ(econ.returnedTarget, sc.returned) << sc.target;
            EXPECT_EQ(static_cast<int>(econ.reason), sc.econ_reason) << sc.target;
            EXPECT_EQ(static_cast<int>(cons.reason), sc.cons_reason) << sc.target;
        }
        for (const RawCase& rc : mc.raw) {
            EXPECT_EQ(est.EstimateRawFee(rc.target, rc.threshold, rc.horizon, nullptr).GetFeePerK(), rc.rate)
                << HorizonName(rc.horizon) << " " << rc.target;
        }
        // A success threshold above 1 cannot be met, so the answer is zero in every market.
        EXPECT_EQ(est.EstimateRawFee(2, 1.01, EstimatorHorizon::SHORT, nullptr), CFeeRate(0));
        // The image is taken after the queries, so an estimate that altered the recorded
        // statistics would change the hash.
        const std::string image = ImageOf(est, dir / "image.dat");
        EXPECT_EQ(image.size(), IMAGE_SIZE);
        EXPECT_EQ(Sha256Hex(image), mc.image_sha256);
    }
}

TEST(FeeEstimatorTest, QuantizerGrid)
{
    FastRandomContext rng{true};
    FeeFilterQuantizer q{CFeeRate(1000), rng};
    // Zero plus 104 steps, starting at half of the given 1000 and growing by a factor of 1.1 up to
    // about 9.17 million. Quantize cuts a step to a whole amount, and larger inputs get the top
    // step.
    ASSERT_EQ(q.FeeSet().size(), 105u);
    EXPECT_EQ(*std::next(q.FeeSet().begin()), 500.0);
    EXPECT_EQ(*q.FeeSet().rbegin(), 9170997.512151789);
    EXPECT_EQ(q.Quantize(0), 0);
    EXPECT_EQ(q.Quantize(100'000'000), 9170997);
    // 1100 lies between 1071.79... and 1178.97...: down two times in three, up otherwise.
    int up = 0;
    for (int i = 0; i < 3000; ++i) {
        const CAmount v = q.Quantize(1100);
        ASSERT_TRUE(v == 1071 || v == 1178) << v;
        up += v == 1178;
    }
    // About 1000 of 3000 are expected to go up, with a standard deviation near 26, so these bounds
    // are almost six deviations wide.
    EXPECT_GT(up, 850);
    EXPECT_LT(up, 1150);
    int same = 0;
    // An amount that is itself a step counts as its own upper neighbour, so 500 comes back only
    // about one time in three.
    for (int i = 0; i < 3000; ++i) same += q.Quantize(500) == 500;
    EXPECT_GT(same, 850);
    EXPECT_LT(same, 1150);
    // Half of 1 is 0 in integer division, and a grid grown by multiplication would never leave 0,
    // so its first step is raised to 1.
    FeeFilterQuantizer tiny{CFeeRate(1), rng};
    EXPECT_EQ(*std::next(tiny.FeeSet().begin()), 1.0);
}
