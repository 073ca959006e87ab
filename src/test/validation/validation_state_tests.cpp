// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <consensus/validation.h>
#include <kernel/mempool_removal_reason.h>
#include <validation.h>

#include <gtest/gtest.h>

// Pins down the small result types that validation hands to its callers: the state objects, the
// numeric result codes, the mempool accept results and a few fixed texts. A state is filled
// through Invalid or Error and read back through its mode, result and texts; a failed state is
// then passed into the accept result factories, which carry it along. The tests for codes and
// texts compare against literals, so renumbering or rewording has to be done here as well.
TEST(ValidationStateTests, InvalidKeepsErrorModeAndReplacesTexts)
{
    TxValidationState state;
    EXPECT_EQ(state.ToString(), "Valid");
    // Invalid returns false, which lets a check record its failure and return it in one statement.
    EXPECT_FALSE(state.Invalid(TxValidationResult::TX_CONSENSUS, "bad-txns-inputs-duplicate"));
    EXPECT_TRUE(state.IsInvalid());
    EXPECT_EQ(state.ToString(), "bad-txns-inputs-duplicate");

    // A second Invalid keeps only the latest reason and message.
    state.Invalid(TxValidationResult::TX_POLICY_MEMPOOL, "second", "x");
    EXPECT_EQ(state.GetResult(), TxValidationResult::TX_POLICY_MEMPOOL);
    // The reason and the debug message are joined with a comma and a space; with an empty message,
    // as in the first call, the reason stands alone.
    EXPECT_EQ(state.ToString(), "second, x");

    BlockValidationState error;
    error.Error("disk");
    // After Error, a call to Invalid still stores the result and both texts but doesn't lower the
    // mode: IsError stays true and "disk" no longer shows.
    EXPECT_FALSE(error.Invalid(BlockValidationResult::BLOCK_CONSENSUS, "bad-blk", "dbg"));
    EXPECT_TRUE(error.IsError());
    EXPECT_EQ(error.GetResult(), BlockValidationResult::BLOCK_CONSENSUS);
    // The error mode prints like the invalid mode.
    EXPECT_EQ(error.ToString(), "bad-blk, dbg");

    PackageValidationState package;
    package.Invalid(PackageValidationResult::PACKAGE_TRANSACTION, "unspent-dust");
    EXPECT_EQ(static_cast<int>(package.GetResult()), 2);
    EXPECT_EQ(package.ToString(), "unspent-dust");
}

// The codes are compared as numbers because an enumerator added or removed in the middle would
// shift those after it without breaking the build.
TEST(ValidationStateTests, ResultCodes)
{
    EXPECT_EQ(static_cast<int>(TxValidationResult::TX_CONSENSUS), 1);
    EXPECT_EQ(static_cast<int>(TxValidationResult::TX_POLICY_NONSTANDARD), 3);
    EXPECT_EQ(static_cast<int>(TxValidationResult::TX_INPUTS_MISSING), 4);
    EXPECT_EQ(static_cast<int>(TxValidationResult::TX_SPEND_PREMATURE), 5);
    EXPECT_EQ(static_cast<int>(TxValidationResult::TX_POLICY_MEMPOOL), 9);
    EXPECT_EQ(static_cast<int>(TxValidationResult::TX_FEE_RECONSIDERABLE), 11);
    EXPECT_EQ(static_cast<int>(PackageValidationResult::PACKAGE_POLICY), 1);
}

TEST(MempoolAcceptResultTests, Factories)
{
    TxValidationState failed;
    failed.Invalid(TxValidationResult::TX_FEE_RECONSIDERABLE, "min relay fee not met");

    const auto failure = MempoolAcceptResult::Failure(failed);
    EXPECT_EQ(failure.m_result_type, MempoolAcceptResult::ResultType::INVALID);
    EXPECT_EQ(failure.m_state.GetRejectReason(), "min relay fee not met");
    // These fields are optional, and the test is for their absence, not for a zero value: a plain
    // failure offers no size, fee or feerate to read.
    EXPECT_FALSE(failure.m_vsize || failure.m_base_fees || failure.m_effective_feerate ||
                 failure.m_wtxids_fee_calculations || failure.m_other_wtxid);
    EXPECT_TRUE(failure.m_replaced_transactions.empty());

    const Wtxid wtxid = Wtxid::FromUint256(uint256::FromByte(7));
    // Still INVALID, but this factory also records the feerate that was judged and the
    // transactions it was worked out over. Size and base fee stay unset.
    const auto fee_failure = MempoolAcceptResult::FeeFailure(failed, CFeeRate{1000}, {wtxid});
    EXPECT_EQ(fee_failure.m_result_type, MempoolAcceptResult::ResultType::INVALID);
    EXPECT_EQ(fee_failure.m_effective_feerate, CFeeRate{1000});
    EXPECT_EQ(fee_failure.m_wtxids_fee_calculations, std::vector<Wtxid>{wtxid});
    EXPECT_FALSE(fee_failure.m_vsize || fee_failure.m_base_fees || fee_failure.m_other_wtxid);

    std::list<CTransactionRef> replaced{MakeTransactionRef(CMutableTransaction{})};
    // The figures agree with each other: a fee of 500 for 141 virtual bytes is 500 * 1000 / 141 =
    // 3,546 per 1,000, rounded down. `replaced` is moved from here and must not be read
    // afterwards.
    const auto success = MempoolAcceptResult::Success(std::move(replaced), 141, 500, CFeeRate{3546}, {wtxid});
    EXPECT_EQ(success.m_result_type, MempoolAcceptResult::ResultType::VALID);
    EXPECT_TRUE(success.m_state.IsValid());
    EXPECT_EQ(success.m_replaced_transactions.size(), 1u);
    EXPECT_EQ(success.m_vsize, 141);
    EXPECT_EQ(success.m_base_fees, 500);
    EXPECT_EQ(success.m_effective_feerate, CFeeRate{3546});
    EXPECT_FALSE(success.m_other_wtxid);

    // Copies carry the state's texts and share the replaced transactions.
    const MempoolAcceptResult copy = fee_failure;
    EXPECT_EQ(copy.m_state.GetRejectReason(), "min relay fee not met");
}

TEST(ValidationTextTests, CheckLevelsAndRemovalReasons)
{
    // Fatal on a mismatch, since the lines below index up to 5 and would read past the end of a
    // shorter list.
    ASSERT_EQ(CheckLevelDescriptions.size(), 6u);
    EXPECT_EQ(CheckLevelDescriptions[0], "level 0 reads the blocks from disk");
    EXPECT_EQ(CheckLevelDescriptions[4], "level 4 tries to reconnect the blocks");
    // The last entry is not a level of its own but a remark on levels 0 to 4, so the number of
    // entries is one more than the number of levels.
    EXPECT_EQ(CheckLevelDescriptions[5], "each level includes the checks of the previous levels");

    const std::pair<MemPoolRemovalReason, const char*> table[]{
        {MemPoolRemovalReason::EXPIRY, "expiry"},     {MemPoolRemovalReason::SIZELIMIT, "sizelimit"},
        {MemPoolRemovalReason::REORG, "reorg"},       {MemPoolRemovalReason::BLOCK, "block"},
        {MemPoolRemovalReason::CONFLICT, "conflict"}, {MemPoolRemovalReason::REPLACED, "replaced"},
    };
    for (const auto& [reason, text] : table) {
        EXPECT_EQ(RemovalReasonToString(reason), text);
    }
    EXPECT_EQ(static_cast<int>(MemPoolRemovalReason::SIZELIMIT), 1);
}
