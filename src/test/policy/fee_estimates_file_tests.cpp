// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <policy/fees.h>

#include <crypto/hex_base.h>
#include <crypto/sha256.h>
#include <serialize.h>
#include <streams.h>
#include <test/lib/files.h>
#include <test/lib/scratch_dir.h>
#include <test/util/log_capture.h>
#include <util/serfloat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

/** One horizon record of a hand-built estimates file. */
struct HorizonImage {
    double decay;
    uint32_t scale;
    uint32_t periods;
    std::optional<size_t> feesum_count{};
    std::optional<size_t> total_count{};
    std::optional<size_t> conf_row_count{};
    std::optional<uint32_t> fail_periods{};
    std::optional<size_t> fail_row_count{};
    //! Counts written in place of the true number of rows that follow.
    std::optional<uint64_t> stated_periods{};
    std::optional<uint64_t> stated_fail_periods{};
};

/** A hand-built estimates file in the documented layout, with every count adjustable. */
struct FileImage {
    int32_t version{149900};
    uint32_t best{500};
    uint32_t first{100};
    uint32_t last{400};
    std::vector<double> buckets{1000, 2000, 1e99};
    HorizonImage medium{0.9952, 2, 24};
    HorizonImage shorter{0.962, 1, 12};
    HorizonImage longer{0.99931, 24, 42};

    std::vector<unsigned char> Bytes() const
    {
        std::vector<unsigned char> out;
        auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i))); };
        auto dbl = [&](double d) {
            const uint64_t v = DoubleToIeeeBits(d);
            for (int i = 0; i < 8; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
        };
        auto vec = [&](size_t n, double fill) { PutCompactSize(out, n); for (size_t i = 0; i < n; ++i) dbl(fill); };
        u32(static_cast<uint32_t>(version));
        u32(0);
        u32(best);
        u32(first);
        u32(last);
        PutCompactSize(out, buckets.size());
        for (double b : buckets) dbl(b);
        const size_t n = buckets.size();
        for (const HorizonImage* h : {&medium, &shorter, &longer}) {
            dbl(h->decay);
            u32(h->scale);
            vec(h->feesum_count.value_or(n), 3000);
            vec(h->total_count.value_or(n), 2);
            PutCompactSize(out, h->stated_periods.value_or(h->periods));
            for (uint32_t p = 0; p < h->periods; ++p) vec(h->conf_row_count.value_or(n), 1);
            const uint32_t fail_periods = h->fail_periods.value_or(h->periods);
            PutCompactSize(out, h->stated_fail_periods.value_or(fail_periods));
            for (uint32_t p = 0; p < fail_periods; ++p) vec(h->fail_row_count.value_or(n), 0.5);
        }
        return out;
    }
};

class FeeEstimatesFileTest : public ::testing::Test
{
protected:
    ScratchDir dir;
    fs::path path{dir / "fee_estimates.dat"};

    /** Loads the file into an estimator that has already seen block 50; true when loaded. */
    static bool ReadInto(CBlockPolicyEstimator& est, const fs::path& file)
    {
        AutoFile f{fsbridge::fopen(file, "rb")};
        return est.Read(f);
    }
};

} // namespace

TEST_F(FeeEstimatesFileTest, FreshImageRoundTrips)
{
    CBlockPolicyEstimator est{path, false};
    ASSERT_TRUE(est.FlushFeeEstimates());
    const std::string bytes = ReadTextFile(path);
    ASSERT_EQ(bytes.size(), 247985u);
    unsigned char digest[Sha256Hasher::OUTPUT_SIZE];
    Sha256Hasher().Write(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()).Finalize(digest);
    EXPECT_EQ(HexStrOf(std::span<const unsigned char>{digest}),
              "6c871182e03abc09d31eaf0799f10b32468f78063298e8635a45cb1ff7b550e6");
    EXPECT_FALSE(fs::exists(dir / "fee_estimates.dat.new"));

    CBlockPolicyEstimator loaded{path, false};
    EXPECT_EQ(loaded.HistoricalFirst(), 0u);
    EXPECT_EQ(loaded.Buckets().size(), 190u);
}

TEST_F(FeeEstimatesFileTest, HandBuiltImageIsLoaded)
{
    FileImage image;
    WriteFileBytes(path, image.Bytes());
    CBlockPolicyEstimator est{path, false};
    EXPECT_EQ(est.BestSeenHeight(), 500u);
    EXPECT_EQ(est.HistoricalFirst(), 100u);
    EXPECT_EQ(est.HistoricalBest(), 400u);
    EXPECT_EQ(est.Buckets(), image.buckets);
    EXPECT_EQ(est.MaxTargetForHorizon(EstimatorHorizon::LONG), 1008u);
    est.WithStats(EstimatorHorizon::SHORT, [](const TxConfirmStats& s) {
        EXPECT_EQ(s.UnconfirmedRing().size(), 12u);
        EXPECT_EQ(s.UnconfirmedOld().size(), 3u);
        EXPECT_EQ(s.FailAvg()[11][2], 0.5);
        return 0;
    });
    // A rate above the last bound of a list whose last bound is finite lands in the last bucket.
    FileImage finite;
    finite.buckets = {1000, 2000};
    WriteFileBytes(path, finite.Bytes());
    CBlockPolicyEstimator small{path, false};
    ASSERT_EQ(small.Buckets().size(), 2u);
    small.WithStats(EstimatorHorizon::MEDIUM, [](const TxConfirmStats& s) {
        EXPECT_EQ(s.BucketIndex(5000), 1u);
        return 0;
    });
    small.processTransaction(NewMempoolTransactionInfo{
        MakeTransactionRef(CMutableTransaction{}), 5000, 100, 500, {}, false, true, true});
    EXPECT_EQ(small.TrackedCount(), 1u);
}

TEST_F(FeeEstimatesFileTest, CorruptFilesAreRefusedAndChangeNothing)
{
    struct Case {
        const char* what;
        std::function<void(FileImage&)> edit;
        bool result;
        std::string log;
    };
    const std::vector<Case> cases{
        {"version too high", [](FileImage& f) { f.version = 149901; }, false, "File version (149901) too high to be read."},
        {"old version", [](FileImage& f) { f.version = 149899; }, true, "Incompatible old fee estimation data (non-fatal). Version: 149899"},
        {"range reversed", [](FileImage& f) { f.first = 401; }, false, "Historical block range for estimates is invalid"},
        {"range past best", [](FileImage& f) { f.last = 501; }, false, "Historical block range for estimates is invalid"},
        {"one bucket", [](FileImage& f) { f.buckets = {1e99}; }, false, "Must have between 2 and 1000 feerate buckets"},
        {"1001 buckets", [](FileImage& f) { f.buckets.assign(1001, 0); for (size_t i = 0; i < 1001; ++i) f.buckets[i] = 1000.0 + i; }, false,
         "Must have between 2 and 1000 feerate buckets"},
        {"buckets not increasing", [](FileImage& f) { f.buckets = {2000, 1000, 1e99}; }, false, "Feerate buckets must be finite and strictly increasing"},
        {"bucket repeated", [](FileImage& f) { f.buckets = {1000, 1000, 1e99}; }, false, "Feerate buckets must be finite and strictly increasing"},
        {"infinite inner bucket", [](FileImage& f) { f.buckets = {1000, std::numeric_limits<double>::infinity(), 1e300}; }, false,
         "Feerate buckets must be finite and strictly increasing"},
        {"NaN bucket", [](FileImage& f) { f.buckets = {1000, std::nan(""), 1e99}; }, false, "Feerate buckets must be finite and strictly increasing"},
        {"decay 0", [](FileImage& f) { f.shorter.decay = 0; }, false, "Decay must be between 0 and 1 (non-inclusive)"},
        {"decay 1", [](FileImage& f) { f.longer.decay = 1; }, false, "Decay must be between 0 and 1 (non-inclusive)"},
        {"scale 0", [](FileImage& f) { f.medium.scale = 0; }, false, "Scale must be non-zero"},
        {"43 x 24 periods", [](FileImage& f) { f.longer.periods = 43; }, false,
         "Corrupt estimates file.  Must maintain estimates for between 1 and 1008 (one week) confirms"},
        {"no periods", [](FileImage& f) { f.shorter.periods = 0; }, false, "between 1 and 1008 (one week) confirms"},
        {"fee sums count", [](FileImage& f) { f.medium.feesum_count = 2; }, false, "Mismatch in feerate average bucket count"},
        {"totals count", [](FileImage& f) { f.medium.total_count = 4; }, false, "Mismatch in tx count bucket count"},
        {"conf row count", [](FileImage& f) { f.longer.conf_row_count = 2; }, false, "Mismatch in feerate conf average bucket count"},
        {"fail periods", [](FileImage& f) { f.shorter.fail_periods = 11; }, false, "Mismatch in confirms tracked for failures"},
        {"fail row count", [](FileImage& f) { f.shorter.fail_row_count = 2; }, false, "Mismatch in one of failure average bucket counts"},
        // Row counts are refused before the rows are read: a damaged file must not make the reader
        // hold millions of rows (the file then runs out long before them).
        {"millions of periods", [](FileImage& f) { f.medium.stated_periods = 5'000'000; }, false,
         "between 1 and 1008 (one week) confirms"},
        {"millions of fail periods", [](FileImage& f) { f.medium.stated_fail_periods = 5'000'000; }, false,
         "Mismatch in confirms tracked for failures"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FileImage image;
        c.edit(image);
        WriteFileBytes(path, image.Bytes());
        CBlockPolicyEstimator est{dir / "missing.dat", false};
        est.processBlock({}, 50);
        LogCapture log;
        EXPECT_EQ(ReadInto(est, path), c.result);
        EXPECT_TRUE(log.Contains(c.log));
        if (!c.result) {
            EXPECT_TRUE(log.Contains("Unable to read policy estimator data (non-fatal): "));
        }
        EXPECT_EQ(est.BestSeenHeight(), 50u);
        EXPECT_EQ(est.HistoricalFirst(), 0u);
        EXPECT_EQ(est.Buckets().size(), 190u);
        EXPECT_EQ(est.MaxTargetForHorizon(EstimatorHorizon::LONG), 1008u);
    }
    // The accepted boundaries: 2 and 1000 buckets, 42 periods of 24 blocks.
    for (size_t n : {2u, 1000u}) {
        FileImage image;
        image.buckets.clear();
        for (size_t i = 0; i < n; ++i) image.buckets.push_back(1000.0 + static_cast<double>(i));
        WriteFileBytes(path, image.Bytes());
        CBlockPolicyEstimator est{dir / "missing.dat", false};
        EXPECT_TRUE(ReadInto(est, path)) << n;
        EXPECT_EQ(est.Buckets().size(), n);
    }
}

TEST_F(FeeEstimatesFileTest, TruncatedFileIsRefusedAtEveryCut)
{
    const std::vector<unsigned char> full = FileImage{}.Bytes();
    for (size_t cut : {size_t{0}, size_t{3}, size_t{19}, size_t{30}, full.size() / 2, full.size() - 1}) {
        WriteFileBytes(path, std::vector<unsigned char>(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut)));
        LogCapture log;
        CBlockPolicyEstimator est{path, false};
        EXPECT_TRUE(log.Contains("Failed to read fee estimates from ")) << cut;
        EXPECT_EQ(est.BestSeenHeight(), 0u) << cut;
        EXPECT_EQ(est.Buckets().size(), 190u) << cut;
    }
    // Bytes after the long horizon are never read.
    std::vector<unsigned char> longer = full;
    longer.push_back(0xAB);
    WriteFileBytes(path, longer);
    CBlockPolicyEstimator est{path, false};
    EXPECT_EQ(est.BestSeenHeight(), 500u);
}

TEST_F(FeeEstimatesFileTest, StaleFilesAreSkippedUnlessAllowed)
{
    WriteFileBytes(path, FileImage{}.Bytes());
    const auto now = fs::file_time_type::clock::now();
    struct Case {
        std::chrono::minutes age;
        bool read_stale;
        bool loaded;
    };
    for (const Case& c : {Case{std::chrono::minutes{60 * 60 + 59}, false, true}, Case{std::chrono::minutes{61 * 60}, false, false},
                          Case{std::chrono::minutes{61 * 60}, true, true}}) {
        fs::last_write_time(path, now - c.age);
        LogCapture log;
        CBlockPolicyEstimator est{path, c.read_stale};
        EXPECT_EQ(est.BestSeenHeight(), c.loaded ? 500u : 0u) << c.age.count();
        EXPECT_EQ(log.Contains("too old (age=61 > 60 hours) and will not be used to avoid serving stale estimates."), !c.loaded);
    }
    LogCapture log;
    CBlockPolicyEstimator missing{dir / "absent.dat", false};
    EXPECT_TRUE(log.Contains("absent.dat is not found. Continue anyway."));
}

TEST_F(FeeEstimatesFileTest, FailedFlushKeepsThePreviousFile)
{
    WriteFileBytes(path, FileImage{}.Bytes());
    const std::string before = ReadTextFile(path);
    CBlockPolicyEstimator est{path, false};
    est.processBlock({}, 600);
    // The temporary file cannot be created: the old estimates stay whole.
    fs::create_directory(dir / "fee_estimates.dat.new");
    {
        LogCapture log;
        EXPECT_FALSE(est.FlushFeeEstimates());
        EXPECT_TRUE(log.Contains("Failed to write fee estimates to "));
    }
    EXPECT_EQ(ReadTextFile(path), before);
    fs::remove(dir / "fee_estimates.dat.new");
    LogCapture log;
    ASSERT_TRUE(est.FlushFeeEstimates());
    EXPECT_TRUE(log.Contains("Flushed fee estimates to fee_estimates.dat."));
    CBlockPolicyEstimator reloaded{path, false};
    EXPECT_EQ(reloaded.BestSeenHeight(), 600u);
    // The estimator's range stays the file's: it recorded nothing itself.
    EXPECT_EQ(reloaded.HistoricalFirst(), 100u);
    EXPECT_EQ(reloaded.HistoricalBest(), 400u);
}

TEST_F(FeeEstimatesFileTest, HorizonsOfOtherLengthsAnswerWithinTheirOwnCounters)
{
    // Files from other writers may give a horizon more or fewer periods than the default; the
    // conservative estimate asks the medium and long horizons for twice the target and must not
    // ask one for a target beyond what it tracks.
    struct Case {
        const char* what;
        std::function<void(FileImage&)> edit;
        int target;
    };
    const std::vector<Case> cases{
        // short tracks 100 blocks, medium 48: twice 40 is within the short one only
        {"short longer than medium", [](FileImage& f) { f.shorter.periods = 100; }, 40},
        // medium tracks 10 blocks, short 12
        {"medium shorter than short", [](FileImage& f) { f.medium.periods = 5; }, 6},
        // medium tracks 200 blocks, long 96: twice 60 is within the medium one only
        {"long shorter than medium", [](FileImage& f) { f.medium.periods = 100; f.longer.periods = 4; }, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FileImage image;
        c.edit(image);
        WriteFileBytes(path, image.Bytes());
        CBlockPolicyEstimator est{path, false};
        ASSERT_EQ(est.HistoricalBest(), 400u);
        // The history spans 300 blocks, so every target of the table is usable. Each bucket holds
        // two decayed confirmations, fewer than any horizon needs before it judges a range: no
        // estimate at all.
        for (bool conservative : {true, false}) {
            FeeEstimateDetails details;
            EXPECT_EQ(est.EstimateSmartFee(c.target, &details, conservative), CFeeRate(0));
            EXPECT_EQ(details.returnedTarget, c.target);
        }
    }
}

TEST_F(FeeEstimatesFileTest, FlushesFromSeveralThreadsEachWriteAWholeFile)
{
    // The hourly flush, the shutdown flush and the RPC can run at once; each must still replace
    // the file by a complete image and none may report a failure caused by another.
    WriteFileBytes(path, FileImage{}.Bytes());
    CBlockPolicyEstimator est{path, false};
    est.processBlock({}, 600);
    constexpr int THREADS{4};
    constexpr int FLUSHES{25};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < FLUSHES; ++i) {
                if (!est.FlushFeeEstimates()) ++failures;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_FALSE(fs::exists(dir / "fee_estimates.dat.new"));
    // Three buckets, 12 + 24 + 42 periods: 20 header bytes, 1 + 3 * 8 bucket bytes, and per
    // horizon 12 + 2 * (1 + 24) bytes before its 2 * (1 + P * (1 + 24)) bytes of rows.
    const size_t expected = 20 + 25 + 3 * (12 + 50) + 2 * (3 + 78 * 25);
    EXPECT_EQ(ReadTextFile(path).size(), expected);
    CBlockPolicyEstimator reloaded{path, false};
    EXPECT_EQ(reloaded.BestSeenHeight(), 600u);
}
