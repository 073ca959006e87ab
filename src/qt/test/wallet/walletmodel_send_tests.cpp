// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/test/wallet/wallet_model_fixture.h>
#include <qt/test/wallet/wallet_tx_builder.h>
#include <qt/walletmodeltransaction.h>

#include <key_io.h>
#include <wallet/coincontrol.h>

#include <QSignalSpy>

#include <limits>
#include <optional>

namespace {
// Runs the wallet model's send path against a scripted wallet. A test sets what the build returns,
// charges or throws, passes recipients to prepareSend or commitSend, then checks the status, what
// the transaction object holds and the signals emitted. The fixture applies a trusted balance of
// 10'000, so amounts and fees in the tests are chosen around that limit unless a test applies
// another balance.
SendCoinsRecipient Recipient(unsigned char seed, CAmount amount, bool subtract_fee = false, const QString& message = {})
{
    SendCoinsRecipient recipient;
    recipient.address = QString::fromStdString(DestinationToAddress(KeyHashDest(seed)));
    recipient.amount = amount;
    recipient.subtractFeeFromAmount = subtract_fee;
    recipient.message = message;
    return recipient;
}

class FakeSendTest : public WalletModelFixture
{
protected:
    wallet::CoinControl cc;
    void SetUp() override
    {
        WalletModelFixture::SetUp();
        interfaces::WalletBalances balances;
        balances.trusted_balance = 10'000;
        model->applyBalances(balances);
    }
    // The transaction has no inputs and its scripts are empty, because the tests use just the
    // amounts and their order. An index into values is also the output index that
    // build_change_position refers to.
    CTransactionRef Outputs(const std::vector<CAmount>& values)
    {
        CMutableTransaction mtx;
        for (const CAmount value : values) mtx.vout.emplace_back(value, CScript{});
        return MakeTransactionRef(mtx);
    }
};

TEST_F(FakeSendTest, FailedBuildThatTheFeeWouldNotFit)
{
    // No build_result is set, so the build fails, yet the wallet still reports a fee. 10'000 + 300
    // is above the balance of 10'000, and that explains the failure better than a general creation
    // error.
    wallet->build_fee = 300;
    WalletModelTransaction transaction{{Recipient(1, 10'000)}};
    QSignalSpy messages{model.get(), &WalletModel::message};
    EXPECT_EQ(model->prepareSend(transaction, cc).status, WalletModel::TotalWithFeeAboveBalance);
    EXPECT_EQ(transaction.fee(), 300); // kept after a failed build
    EXPECT_FALSE(transaction.transactionRef());
    EXPECT_EQ(messages.count(), 0);
    // Here the fee comes out of the amount, so the total stays at 10'000 and fits. The failed
    // build then has no balance reason and is reported with the wallet's own text.
    WalletModelTransaction subtracting{{Recipient(1, 10'000, /*subtract_fee=*/true)}};
    EXPECT_EQ(model->prepareSend(subtracting, cc).status, WalletModel::CreationFailed);
    ASSERT_EQ(messages.count(), 1);
    EXPECT_EQ(messages[0][1].toString(), "not built");
}

TEST_F(FakeSendTest, ThrowingBuildIsReportedAsACreationFailure)
{
    // The exception must not escape prepareSend: it becomes a status plus one message signal.
    wallet->build_throws = true;
    WalletModelTransaction transaction{{Recipient(1, 1'000)}};
    QSignalSpy messages{model.get(), &WalletModel::message};
    EXPECT_EQ(model->prepareSend(transaction, cc).status, WalletModel::CreationFailed);
    ASSERT_EQ(messages.count(), 1);
    EXPECT_EQ(messages[0][0].toString(), "Send Coins");
    EXPECT_EQ(messages[0][1].toString(), "Error: the wallet's coins could not be read");
    EXPECT_EQ(messages[0][2].toUInt(), 0x10000402u);
}

TEST_F(FakeSendTest, FeeAboveTheMaximumKeepsTheTransaction)
{
    wallet->build_result = Outputs({5'000});
    wallet->build_fee = 101;
    // The maximum is inclusive: a fee of 101 passes a limit of 101 and fails a limit of 100. In
    // both cases 5'000 + 101 fits the balance, so the fee limit alone decides.
    wallet->max_tx_fee = 101;
    WalletModelTransaction at{{Recipient(1, 5'000)}};
    EXPECT_EQ(model->prepareSend(at, cc).status, WalletModel::SendOk);
    wallet->max_tx_fee = 100;
    WalletModelTransaction over{{Recipient(1, 5'000)}};
    EXPECT_EQ(model->prepareSend(over, cc).status, WalletModel::FeeAboveMaximum);
    EXPECT_TRUE(over.transactionRef());
}

TEST_F(FakeSendTest, SubtractedFeesGiveEachRecipientItsOutputAroundTheChange)
{
    wallet->build_result = Outputs({1'900, 7'000, 2'900});
    // Output 1 is the change and is skipped when amounts are matched to recipients in order: 2'000
    // becomes 1'900 and 3'000 becomes 2'900. Without the skip the second recipient would be given
    // 7'000.
    wallet->build_change_position = 1;
    wallet->max_tx_fee = 1'000;
    WalletModelTransaction transaction{{Recipient(1, 2'000, true), Recipient(2, 3'000, true)}};
    ASSERT_EQ(model->prepareSend(transaction, cc).status, WalletModel::SendOk);
    EXPECT_EQ(transaction.recipients()[0].amount, 1'900);
    EXPECT_EQ(transaction.recipients()[1].amount, 2'900);
    EXPECT_EQ(transaction.totalAmount(), 4'800);
}

TEST_F(FakeSendTest, TotalBeyondTheMoneyRangeExceedsEveryBalance)
{
    interfaces::WalletBalances balances;
    // With the largest possible balance, no 64-bit total could compare as greater, so the
    // rejections below have to come from the missing total.
    balances.trusted_balance = std::numeric_limits<CAmount>::max();
    model->applyBalances(balances);
    wallet->build_result = Outputs({MAX_MONEY});
    wallet->max_tx_fee = 1'000;
    // Adding this value to itself overflows a signed 64-bit integer, so the range has to be
    // checked before the sum is trusted.
    const CAmount int64_max{std::numeric_limits<CAmount>::max()};
    const std::vector<std::pair<const char*, QList<SendCoinsRecipient>>> cases{
        {"one quintar beyond", {Recipient(1, MAX_MONEY), Recipient(2, 1)}},
        {"one amount beyond", {Recipient(1, MAX_MONEY + 1)}},
        {"a sum that would overflow", {Recipient(1, int64_max), Recipient(2, int64_max)}},
    };
    for (const auto& [name, recipients] : cases) {
        SCOPED_TRACE(name);
        WalletModelTransaction transaction{recipients};
        EXPECT_EQ(transaction.totalAmount(), std::nullopt);
        EXPECT_EQ(model->prepareSend(transaction, cc).status, WalletModel::AmountAboveBalance);
        EXPECT_FALSE(transaction.transactionRef());
    }
    // The boundary itself is allowed: MAX_MONEY - 1 plus 1 is exactly MAX_MONEY.
    WalletModelTransaction whole{{Recipient(1, MAX_MONEY - 1), Recipient(2, 1)}};
    EXPECT_EQ(whole.totalAmount(), MAX_MONEY);
    EXPECT_EQ(model->prepareSend(whole, cc).status, WalletModel::SendOk);
}

TEST_F(FakeSendTest, CommitOutcomeAndOrderForm)
{
    wallet->build_result = Outputs({1'000, 2'000});
    wallet->max_tx_fee = 1'000;
    WalletModelTransaction transaction{{Recipient(1, 1'000, false, "first"), Recipient(2, 2'000), Recipient(3, 1, false, "third")}};
    // Sets the transaction directly, so commitSend is tested without a prepareSend before it.
    transaction.setTransaction(*wallet->build_result);
    QSignalSpy sent{model.get(), &WalletModel::coinsSent};
    wallet->commit_throws = true;
    // A commit that throws leaves no trace: no coinsSent signal and no address book entry. The
    // same transaction object can then be committed again.
    const WalletModel::CommitOutcome failed{model->commitSend(transaction)};
    EXPECT_FALSE(failed.committed);
    EXPECT_EQ(failed.error.original, "Error: writing the transaction to the wallet file failed");
    EXPECT_EQ(sent.count(), 0);
    EXPECT_TRUE(wallet->book.empty());

    wallet->commit_throws = false;
    const WalletModel::CommitOutcome outcome{model->commitSend(transaction)};
    EXPECT_TRUE(outcome.committed);
    ASSERT_EQ(wallet->committed.size(), 1u);
    // The empty message of the second recipient adds no entry, and the others keep their order.
    // The signals and address book entries still count three recipients.
    EXPECT_EQ(wallet->committed[0], (interfaces::WalletOrderForm{{"Message", "first"}, {"Message", "third"}}));
    EXPECT_EQ(sent.count(), 3);
    EXPECT_EQ(wallet->book.size(), 3u);
}
} // namespace
