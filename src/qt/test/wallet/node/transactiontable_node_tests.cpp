// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/addresstablemodel.h>
#include <qt/test/wallet/node/real_wallet_fixture.h>
#include <qt/transactionrecord.h>
#include <qt/transactiontablemodel.h>

#include <QCoreApplication>

namespace {
constexpr CAmount VSR{100'000'000};

class HistoryTest : public RealWalletModelTest
{
};

TEST_F(HistoryTest, HistoryAndAddressBookFollowARealWallet)
{
    TransactionTableModel& table{*model->transactionTableModel()};
    ASSERT_EQ(table.rowCount(), 0);
    const QString address{NewAddress(*cwallet)};
    // The new receiving address reached the address book through the wallet's notification.
    QCoreApplication::processEvents();
    EXPECT_NE(model->addressTableModel()->rowOfAddress(address), -1);

    const CTransactionRef payment{m_node->Pay(DestinationToScript(DecodeAddress(address.toStdString())), 2 * VSR)};
    m_node->Mine({payment});
    for (int i = 0; i < 5 && table.rowCount() == 0; ++i) QCoreApplication::processEvents();
    ASSERT_EQ(table.rowCount(), 1);
    const QModelIndex row{table.index(0, 0)};
    EXPECT_EQ(row.data(TransactionTableModel::TxIdTextRole).toString(), QString::fromStdString(payment->GetHash().ToString()));
    EXPECT_EQ(row.data(TransactionTableModel::RecordTypeRole).toInt(), static_cast<int>(TransactionRecordType::ReceivedWithAddress));
    EXPECT_EQ(row.data(TransactionTableModel::NetAmountRole).toLongLong(), 2 * VSR);
    EXPECT_EQ(row.data(TransactionTableModel::AddressTextRole).toString(), address);

    // The balance poll reads the wallet's tip; the row's status follows it lazily.
    Refresh();
    EXPECT_EQ(model->cachedBalance().trusted_balance, 2 * VSR);
    EXPECT_EQ(table.index(0, 0).data(TransactionTableModel::StatusCodeRole).toInt(),
              static_cast<int>(TransactionState::Confirming));
    EXPECT_TRUE(table.index(0, 0).data(TransactionTableModel::DescriptionHtmlRole).toString().contains("1/unconfirmed"));
}
} // namespace
