// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Warnings after tip changes: unexpected version bits and unrecognised versions among recent
// blocks, the version-bit protocol note in the tip log line, and an invalid chain with more work.

#include <test/lib/chain_builder.h>
#include <test/util/log_capture.h>

#include <chain.h>
#include <validation.h>
#include <versionbits.h>

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

/** A chain of index entries, oldest first, with the given versions. */
class VersionChain
{
public:
    explicit VersionChain(const std::vector<int32_t>& versions)
    {
        for (const int32_t version : versions) {
            CBlockIndex& entry{m_entries.emplace_back()};
            entry.nVersion = version;
            entry.pprev = m_entries.size() > 1 ? &m_entries[m_entries.size() - 2] : nullptr;
            entry.nHeight = static_cast<int>(m_entries.size()) - 1;
        }
    }
    const CBlockIndex* Tip() const { return &m_entries.back(); }

private:
    std::deque<CBlockIndex> m_entries;
};

/** `count` blocks of `version` at the newest end of a 100-block scan, the rest plain. */
std::vector<int32_t> Newest(int count, int32_t version, int32_t rest = VERSIONBITS_TOP_BITS)
{
    std::vector<int32_t> versions(static_cast<size_t>(100 - count), rest);
    versions.insert(versions.end(), static_cast<size_t>(count), version);
    return versions;
}

int32_t PlainExpected(const CBlockIndex&) { return VERSIONBITS_TOP_BITS; }

struct BitCase {
    int count;
    int32_t version;
    std::set<uint8_t> want;
};

TEST(UnknownVersionScan, UnexpectedBitsNeedMoreThanTheirBandsThreshold)
{
    const std::vector<BitCase> cases{
        {50, VERSIONBITS_TOP_BITS | (1 << 5), {}},
        {51, VERSIONBITS_TOP_BITS | (1 << 5), {5}},
        {51, VERSIONBITS_TOP_BITS | (1 << 20), {}},
        {75, VERSIONBITS_TOP_BITS | (1 << 20), {}},
        {76, VERSIONBITS_TOP_BITS | (1 << 20), {20}},
        {51, VERSIONBITS_TOP_BITS | (1 << 7) | (1 << 3), {3, 7}},
        // Versions up to 4 never count, whatever their bits.
        {100, 4, {}},
    };
    for (const BitCase& c : cases) {
        UnknownVersionScan scan;
        const VersionChain chain{Newest(c.count, c.version)};
        scan.Scan(chain.Tip(), PlainExpected);
        EXPECT_EQ(scan.UnexpectedBits(), c.want) << c.count << " blocks of " << c.version;
        EXPECT_EQ(scan.UnrecognisedVersion(), UnknownVersionScan::NO_VERSION);
    }
}

TEST(UnknownVersionScan, ExpectedBitsAreNotUnexpected)
{
    UnknownVersionScan scan;
    const VersionChain chain{Newest(100, VERSIONBITS_TOP_BITS | (1 << 2))};
    scan.Scan(chain.Tip(), [](const CBlockIndex&) { return VERSIONBITS_TOP_BITS | (1 << 2); });
    EXPECT_TRUE(scan.UnexpectedBits().empty());
}

TEST(UnknownVersionScan, UnrecognisedVersionsSingularThenSeveral)
{
    {
        UnknownVersionScan scan;
        const VersionChain chain{Newest(50, 0x10000000)};
        scan.Scan(chain.Tip(), PlainExpected);
        EXPECT_EQ(scan.UnrecognisedVersion(), UnknownVersionScan::NO_VERSION);
    }
    UnknownVersionScan scan;
    const VersionChain same{Newest(51, 0x10000000)};
    scan.Scan(same.Tip(), PlainExpected);
    EXPECT_EQ(scan.UnrecognisedVersion(), 0x10000000);

    // Beyond the 50th such block (from the tip) a different version: several versions from then on.
    std::vector<int32_t> versions(48, VERSIONBITS_TOP_BITS);
    versions.push_back(0x10000001);
    versions.insert(versions.end(), 51, 0x10000000);
    const VersionChain mixed{versions};
    scan.Scan(mixed.Tip(), PlainExpected);
    EXPECT_EQ(scan.UnrecognisedVersion(), UnknownVersionScan::MANY_VERSIONS);
    // The record only grows: a later clean scan keeps it.
    const VersionChain clean{Newest(0, 0)};
    scan.Scan(clean.Tip(), PlainExpected);
    EXPECT_EQ(scan.UnrecognisedVersion(), UnknownVersionScan::MANY_VERSIONS);
}

class TipWarningTest : public ::testing::Test
{
protected:
    // The scan of new tips keeps what it saw for the life of the process.
    TipWarningTest() { UnknownVersionScan::ResetProcessScanForTesting(); }

    void LeaveDownload() { m_builder.Chainman().m_left_initial_download.store(true); }
    bool Process(const CBlock& block)
    {
        return m_builder.Chainman().ProcessNewBlock(std::make_shared<const CBlock>(block), true, true, nullptr);
    }

    test::ChainBuilder m_builder;
    test::ValidationNotifications& m_warnings{m_builder.m_notifications};
};

TEST_F(TipWarningTest, VersionBitProtocolNoteReachesTheTipLineDuringDownload)
{
    LogCapture log;
    test::BlockOptions opts;
    opts.version = VERSIONBITS_TOP_BITS | (1 << 20);
    ASSERT_TRUE(Process(m_builder.MakeBlock(*m_builder.Tip(), {}, opts)));
    EXPECT_TRUE(log.Contains("UpdateTip: new best="));
    EXPECT_TRUE(log.Contains(" warning='Miner violated version bit protocol'"));
    EXPECT_TRUE(m_warnings.warnings_set.empty());
}

TEST_F(TipWarningTest, UnexpectedBitWarningNamesTheBitsAfterDownload)
{
    LeaveDownload();
    test::BlockOptions opts;
    opts.version = VERSIONBITS_TOP_BITS | (1 << 7) | (1 << 3);
    for (int i{0}; i < 51; ++i) ASSERT_TRUE(Process(m_builder.MakeBlock(*m_builder.Tip(), {}, opts)));
    ASSERT_FALSE(m_warnings.warnings_set.empty());
    const auto& last{m_warnings.warnings_set.back()};
    EXPECT_EQ(last.id, kernel::Warning::UnknownBitsSignalled);
    EXPECT_TRUE(last.replace);
    EXPECT_EQ(last.text, "Warning: Miners are attempting to activate unknown new rules (bit 3, 7)! You may or may not "
                         "need to act to remain secure");
}

TEST_F(TipWarningTest, UnrecognisedVersionWarningNamesTheVersion)
{
    LeaveDownload();
    test::BlockOptions opts;
    opts.version = 0x10000000;
    for (int i{0}; i < 50; ++i) ASSERT_TRUE(Process(m_builder.MakeBlock(*m_builder.Tip(), {}, opts)));
    EXPECT_TRUE(m_warnings.warnings_set.empty());
    ASSERT_TRUE(Process(m_builder.MakeBlock(*m_builder.Tip(), {}, opts)));
    ASSERT_FALSE(m_warnings.warnings_set.empty());
    const auto& last{m_warnings.warnings_set.back()};
    EXPECT_EQ(last.id, kernel::Warning::UnrecognisedVersionsMined);
    EXPECT_TRUE(last.replace);
    EXPECT_EQ(last.text, "Warning: Unrecognised block version (0x10000000) is being mined! Unknown rules may or may not "
                         "be in effect");
}

TEST_F(TipWarningTest, UnknownBitLockedInRaisesTheUnknownRulesWarning)
{
    LeaveDownload();
    // Three periods of 144 blocks signalling bit 12, which no deployment uses: started after the
    // first, locked in after the second, reported from the third.
    test::BlockOptions opts;
    opts.version = VERSIONBITS_TOP_BITS | (1 << 12);
    for (int i{0}; i < 3 * 144; ++i) ASSERT_TRUE(Process(m_builder.MakeBlock(*m_builder.Tip(), {}, opts)));
    bool raised{false};
    for (const auto& warning : m_warnings.warnings_set) {
        if (warning.id != kernel::Warning::UnknownRulesActive) continue;
        raised = true;
        EXPECT_EQ(warning.text, "WARNING: Unknown new rules activated (versionbit 12) - this software is not secure");
        EXPECT_FALSE(warning.replace);
    }
    EXPECT_TRUE(raised);
}

TEST_F(TipWarningTest, UnknownRulesWarningOnEveryTipFromTheLockInOn)
{
    LeaveDownload();
    // Regtest periods of 144 blocks with a threshold of 108; every block but genesis signals bit 12.
    // The period of heights 144 to 287 locks the bit in, so the state that tip 287 hands to its
    // successor is LOCKED_IN (ACTIVE one period later): each tip from 287 on carries the warning,
    // each earlier one none, across the period boundaries on either side.
    test::BlockOptions opts;
    opts.version = VERSIONBITS_TOP_BITS | (1 << 12);
    // The line goes on with the unexpected-bit warning for the same bit.
    const std::string line_warning{
        " warning='WARNING: Unknown new rules activated (versionbit 12) - this software is not secure, "};
    const auto raised{[&] {
        size_t n{0};
        for (const auto& warning : m_warnings.warnings_set) n += warning.id == kernel::Warning::UnknownRulesActive;
        return n;
    }};
    for (int height{1}; height <= 3 * 144 + 2; ++height) {
        LogCapture log;
        const size_t before{raised()};
        ASSERT_TRUE(Process(m_builder.MakeBlock(*m_builder.Tip(), {}, opts)));
        const bool expect{height >= 287};
        EXPECT_EQ(raised() - before, expect ? 1U : 0U) << "height " << height;
        EXPECT_EQ(log.Contains(line_warning), expect) << "height " << height;
    }
}

TEST_F(TipWarningTest, ForkWarningNeedsMoreThanSixTipBlocksOfWork)
{
    LeaveDownload();
    m_builder.ExtendBy(3);
    LOCK(::cs_main);
    Chainstate& active{m_builder.Active()};
    const CBlockIndex* tip{active.m_chain.Tip()};
    CBlockIndex invalid;
    invalid.nChainWork = tip->nChainWork + BlockWork(*tip) * 6;
    m_builder.Chainman().m_best_invalid = &invalid;
    active.CheckForkWarningConditions();
    EXPECT_TRUE(m_warnings.warnings_set.empty());
    ASSERT_EQ(m_warnings.warnings_unset.size(), 1u);

    invalid.nChainWork += 1;
    LogCapture log;
    active.CheckForkWarningConditions();
    ASSERT_EQ(m_warnings.warnings_set.size(), 1u);
    EXPECT_EQ(m_warnings.warnings_set[0].id, kernel::Warning::InvalidChainWithMoreWork);
    EXPECT_EQ(m_warnings.warnings_set[0].text, "Warning: We do not appear to fully agree with our peers! You may need to "
                                      "upgrade, or other nodes may need to upgrade.");
    EXPECT_TRUE(log.Contains("Found invalid chain at least ~6 blocks longer than our best chain."));
    m_builder.Chainman().m_best_invalid = nullptr;
}

} // namespace
