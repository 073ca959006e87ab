// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/addresstablemodel.h>
#include <qt/test/wallet/node/real_wallet_fixture.h>
#include <qt/walletmodeltransaction.h>

#include <streams.h>
#include <wallet/coincontrol.h>

#include <QSignalSpy>

namespace {
// Runs the wallet model's two sending steps, prepareSend and commitSend, against a real wallet
// that starts with 1 VSR, and checks the status, fee, signals and address book entries that
// result. SendTest funds that wallet and takes two addresses from a second one to pay to. A
// WalletModelTransaction links the steps: prepareSend leaves the built transaction and its fee in
// it, and commitSend takes the same object. Amounts are in the smallest unit, 100'000'000 to one
// VSR.
constexpr CAmount VSR{100'000'000};

SendCoinsRecipient Recipient(const QString& address, CAmount amount, bool subtract_fee = false, const QString& label = {})
{
    SendCoinsRecipient recipient;
    recipient.address = address;
    recipient.amount = amount;
    recipient.subtractFeeFromAmount = subtract_fee;
    recipient.label = label;
    return recipient;
}

class SendTest : public RealWalletModelTest
{
protected:
    std::shared_ptr<wallet::CWallet> payee;
    QString to_a, to_b;
    wallet::CoinControl cc;

    void SetUp() override
    {
        RealWalletModelTest::SetUp();
        // A separate wallet to pay to, so that the sender's address book holds nothing on these
        // addresses until commitSend writes it.
        payee = CreateWallet("payee");
        ASSERT_TRUE(payee);
        to_a = NewAddress(*payee);
        // Two different addresses, because prepareSend refuses a list that names one address
        // twice.
        to_b = NewAddress(*payee);
        Fund({VSR});
        // The tests work out their amounts from a balance of exactly 1 VSR, and the model must
        // already have it cached.
        ASSERT_EQ(model->cachedBalance().trusted_balance, VSR);
    }
    // Gives the status alone: the transaction object goes away on return, so nothing prepared here
    // can be committed. A test that needs the fee or the transaction keeps its own
    // WalletModelTransaction.
    WalletModel::SendStatus Prepare(const QList<SendCoinsRecipient>& recipients)
    {
        WalletModelTransaction transaction{recipients};
        return model->prepareSend(transaction, cc).status;
    }
};

TEST_F(SendTest, StatusTable)
{
    WalletModelTransaction empty{{}};
    // Nothing to pay counts as success, but no transaction is built, so SendOk alone does not mean
    // that there is one to commit.
    EXPECT_EQ(model->prepareSend(empty, cc).status, WalletModel::SendOk);
    EXPECT_FALSE(empty.transactionRef());
    EXPECT_EQ(Prepare({Recipient(to_a, 1000), Recipient(to_a, 2000)}), WalletModel::AddressRepeated);
    EXPECT_EQ(Prepare({Recipient("nonsense", 1000), Recipient(to_b, 0)}), WalletModel::AddressInvalid);
    EXPECT_EQ(Prepare({Recipient(to_a, 1000), Recipient(to_b, -5)}), WalletModel::AmountNotPositive);
    EXPECT_EQ(Prepare({Recipient(to_a, VSR + 1)}), WalletModel::AmountAboveBalance);
    // The whole balance passes the balance check; the fee is then missing. The wallet reports
    // no fee with a failed build, so its own reason is shown.
    QSignalSpy messages{model.get(), &WalletModel::message};
    EXPECT_EQ(Prepare({Recipient(to_a, VSR)}), WalletModel::CreationFailed);
    ASSERT_EQ(messages.count(), 1);
    // Taking the fee out of an amount too small to pay it: the wallet's reason is shown.
    EXPECT_EQ(Prepare({Recipient(to_a, 1000, /*subtract_fee=*/true)}), WalletModel::CreationFailed);
    ASSERT_EQ(messages.count(), 2);
    EXPECT_EQ(messages[0][0].toString(), "Send Coins");
    EXPECT_FALSE(messages[0][1].toString().isEmpty());
    EXPECT_EQ(messages[0][2].toUInt(), 0x10000402u);
    // The whole balance with the fee taken out of it.
    WalletModelTransaction all{{Recipient(to_a, VSR, /*subtract_fee=*/true)}};
    EXPECT_EQ(model->prepareSend(all, cc).status, WalletModel::SendOk);
    // prepareSend writes the reduced amount back to the recipient: what the payee gets and the fee
    // add up to the 1 VSR held.
    EXPECT_EQ(all.recipients()[0].amount, VSR - all.fee());
}

TEST_F(SendTest, FeeAtAndAboveTheMaximum)
{
    WalletModelTransaction first{{Recipient(to_a, VSR / 2)}};
    QSignalSpy messages{model.get(), &WalletModel::message};
    ASSERT_EQ(model->prepareSend(first, cc).status, WalletModel::SendOk) << (messages.isEmpty() ? "" : messages[0][1].toString().toStdString());
    ASSERT_TRUE(first.transactionRef());
    const CAmount fee{first.fee()};
    ASSERT_GT(fee, 0);
    // The limit itself is allowed. Prepare asks for the same payment from the same unspent coins,
    // so its fee comes out as in the first build.
    cwallet->m_maxtxfee = fee;
    EXPECT_EQ(Prepare({Recipient(to_a, VSR / 2)}), WalletModel::SendOk);
    // One quintar above: the wallet itself refuses to build it.
    cwallet->m_maxtxfee = fee - 1;
    EXPECT_EQ(Prepare({Recipient(to_a, VSR / 2)}), WalletModel::CreationFailed);
    ASSERT_EQ(messages.count(), 1);
    EXPECT_TRUE(messages[0][1].toString().contains("Fee exceeds maximum")) << messages[0][1].toString().toStdString();
}

TEST_F(SendTest, CommitRecordsPayeesAndAnnouncesEachRecipient)
{
    WalletModelTransaction transaction{{Recipient(to_a, VSR / 4, false, "Bob"), Recipient(to_b, VSR / 4)}};
    ASSERT_EQ(model->prepareSend(transaction, cc).status, WalletModel::SendOk);
    QSignalSpy sent{model.get(), &WalletModel::coinsSent};
    QSignalSpy balance{model.get(), &WalletModel::balanceChanged};
    const WalletModel::CommitOutcome outcome{model->commitSend(transaction)};
    EXPECT_TRUE(outcome.committed);
    EXPECT_TRUE(outcome.broadcast_message.empty()) << outcome.broadcast_message.original;
    ASSERT_EQ(sent.count(), 2);
    DataStream stream;
    // coinsSent carries the serialized transaction, witness included, as its third argument. Both
    // recipients' signals hold the same bytes, since one transaction pays both.
    stream << TX_WITH_WITNESS(*transaction.transactionRef());
    const QByteArray bytes{reinterpret_cast<const char*>(stream.data()), static_cast<int>(stream.size())};
    EXPECT_EQ(sent[0][2].toByteArray(), bytes);
    EXPECT_EQ(sent[1][2].toByteArray(), bytes);
    // One balance update for the whole commit, not one for each recipient.
    EXPECT_EQ(balance.count(), 1);
    EXPECT_TRUE(Holds(*cwallet, transaction.transactionRef()));
    AddressTableModel& book{*model->addressTableModel()};
    EXPECT_EQ(book.lookupLabel(to_a), "Bob");
    EXPECT_EQ(book.lookupPurpose(to_a), wallet::AddressPurpose::SEND);
    EXPECT_EQ(book.lookupPurpose(to_b), wallet::AddressPurpose::SEND); // created with an empty label
    EXPECT_NE(book.rowOfAddress(to_b), -1);

    // Another label rewrites only the label.
    Refresh();
    WalletModelTransaction again{{Recipient(to_a, VSR / 8, false, "Robert")}};
    ASSERT_EQ(model->prepareSend(again, cc).status, WalletModel::SendOk);
    EXPECT_TRUE(model->commitSend(again).committed);
    EXPECT_EQ(book.lookupLabel(to_a), "Robert");
}
} // namespace
