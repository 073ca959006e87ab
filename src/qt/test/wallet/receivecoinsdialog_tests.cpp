// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/clientmodel.h>
#include <qt/guiutil.h>
#include <qt/optionsmodel.h>
#include <qt/platformstyle.h>
#include <qt/qrimagewidget.h>
#include <qt/receivecoinsdialog.h>
#include <qt/receiverequestdialog.h>
#include <qt/recentrequeststablemodel.h>
#include <qt/test/modal_answerer.h>
#include <qt/test/scripted_node.h>
#include <qt/test/wallet/fake_wallet.h>
#include <qt/test/wallet/wallet_tx_builder.h>
#include <qt/vessaroamountfield.h>
#include <qt/walletmodel.h>

#include <chainparams.h>
#include <key_io.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <memory>

namespace {

/** The receive page over a fake wallet whose client model has options. */
class ReceivePageTest : public testing::Test
{
protected:
    void SetUp() override
    {
        SelectChainParams(ChainKind::REGTEST);
        auto fake{std::make_unique<FakeWallet>()};
        wallet = fake.get();
        wallet->name = "shop";
        for (unsigned char seed = 1; seed <= 5; ++seed) wallet->fresh_addresses.push_back(KeyHashDest(seed));
        model = std::make_unique<WalletModel>(std::move(fake), client, nullptr);
        page = std::make_unique<ReceiveCoinsDialog>(style.get());
        page->setModel(model.get());
    }
    void TearDown() override
    {
        page.reset();
        model.reset();
    }
    RecentRequestsTableModel& requests() const { return *model->recentRequestsTableModel(); }
    ReceiveRequestDialog* lastDialog() const
    {
        const auto dialogs{page->findChildren<ReceiveRequestDialog*>()};
        return dialogs.isEmpty() ? nullptr : dialogs.back();
    }
    void request(const QString& label, CAmount amount, const QString& message)
    {
        page->labelEdit()->setText(label);
        page->amountField()->setValue(amount);
        page->messageEdit()->setText(message);
        page->on_receiveButton_clicked();
    }
    void selectRows(std::initializer_list<int> rows)
    {
        QItemSelectionModel& selection{*page->requestsView()->selectionModel()};
        selection.clearSelection();
        for (int row : rows) {
            selection.select(page->requestsView()->model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }

    ScriptedNode node;
    std::unique_ptr<PlatformStyle> style{PlatformStyle::ForPlatform("other")};
    OptionsModel options{node};
    ClientModel client{node, &options, style.get()};
    FakeWallet* wallet{nullptr};
    std::unique_ptr<WalletModel> model;
    std::unique_ptr<ReceiveCoinsDialog> page;
};

TEST_F(ReceivePageTest, AddressTypesOfferedAndTheWalletDefaultSelected)
{
    QStringList names;
    for (int i = 0; i < page->addressTypeBox()->count(); ++i) names << page->addressTypeBox()->itemText(i);
    // The fake wallet has no taproot support: three types, its default bech32 selected.
    EXPECT_EQ(names, QStringList({"Base58 (Legacy)", "Base58 (P2SH Segwit)", "Native Segwit (Bech32)"}));
    EXPECT_EQ(page->addressTypeBox()->currentText(), "Native Segwit (Bech32)");
    EXPECT_EQ(page->addressTypeBox()->itemData(1, Qt::ToolTipRole).toString(),
              "Compatible with most older wallets, and may result in lower fees than Legacy.");
    // The receive button follows the wallet's ability to hand out addresses.
    EXPECT_FALSE(page->receiveButton()->isEnabled());
}

TEST_F(ReceivePageTest, RequestIsStoredAndShownWithItsUriAndTheFieldsEscaped)
{
    request("<b>Bob</b>", 150'000'000, "tea & <i>cake</i>");
    ASSERT_EQ(requests().rowCount(), 1);
    const SendCoinsRecipient& stored{requests().entry(0).recipient};
    const QString address{QString::fromStdString(DestinationToAddress(KeyHashDest(1)))};
    EXPECT_EQ(stored.address, address);
    EXPECT_EQ(stored.label, "<b>Bob</b>");
    EXPECT_EQ(stored.amount, 150'000'000);
    // The form is cleared after the request.
    EXPECT_TRUE(page->labelEdit()->text().isEmpty());
    EXPECT_TRUE(page->messageEdit()->text().isEmpty());

    ReceiveRequestDialog* dialog{lastDialog()};
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_EQ(dialog->windowTitle(), "Request payment to <b>Bob</b>");
    EXPECT_FALSE(dialog->qrCode()->pixmap(Qt::ReturnByValue).isNull());
    EXPECT_TRUE(dialog->saveButton()->isEnabled());
    EXPECT_FALSE(dialog->verifyButton()->isVisibleTo(dialog));
    const QString text{dialog->summaryView()->toPlainText()};
    // Markup in the label, the message and the wallet name shows as text.
    EXPECT_TRUE(text.contains("Label: <b>Bob</b>")) << text.toStdString();
    EXPECT_TRUE(text.contains("Message: tea & <i>cake</i>")) << text.toStdString();
    EXPECT_TRUE(text.contains("Wallet: shop")) << text.toStdString();
    EXPECT_TRUE(text.contains("URI: " + GUIUtil::FormatUri(stored))) << text.toStdString();
    EXPECT_TRUE(text.contains("Address: " + address));
    EXPECT_TRUE(text.contains("Amount: 1.50000000 VSR")) << text.toStdString();

    dialog->on_btnCopyURI_clicked();
    EXPECT_EQ(QApplication::clipboard()->text(), GUIUtil::FormatUri(stored));
    dialog->on_btnCopyAddress_clicked();
    EXPECT_EQ(QApplication::clipboard()->text(), address);
}

TEST_F(ReceivePageTest, EmptyFormStillMakesARequestWithoutAmountLabelOrMessage)
{
    page->amountField()->setValue(0);
    page->on_receiveButton_clicked();
    ASSERT_EQ(requests().rowCount(), 1);
    ReceiveRequestDialog* dialog{lastDialog()};
    ASSERT_TRUE(dialog);
    const QString text{dialog->summaryView()->toPlainText()};
    EXPECT_FALSE(text.contains("Amount:"));
    EXPECT_FALSE(text.contains("Label:"));
    EXPECT_FALSE(text.contains("Message:"));
    EXPECT_EQ(dialog->windowTitle(), "Request payment to " + requests().entry(0).recipient.address);
}

TEST_F(ReceivePageTest, RefusedStoreIsReported)
{
    wallet->store_calls_left = 0;
    const ModalAnswerer answer;
    request("rent", 1'000, "");
    ASSERT_EQ(answer.texts(), QStringList({"The payment request could not be stored in the wallet."}));
    EXPECT_EQ(requests().rowCount(), 0);
    EXPECT_TRUE(page->labelEdit()->text().isEmpty());
}

TEST_F(ReceivePageTest, KeyGenerationFailureIsReportedAndTheFormCleared)
{
    wallet->fresh_addresses.clear();
    const ModalAnswerer answer;
    request("rent", 1'000, "March");
    ASSERT_EQ(answer.texts(), QStringList({"Could not generate new bech32 address"}));
    EXPECT_EQ(requests().rowCount(), 0);
    EXPECT_FALSE(lastDialog());
    EXPECT_TRUE(page->labelEdit()->text().isEmpty());
    EXPECT_TRUE(page->messageEdit()->text().isEmpty());
}

TEST_F(ReceivePageTest, CopiesMenuAndRemovalOfSelectedRows)
{
    request("a", 0, "");
    request("", 5'000, "");
    request("", 0, "note");
    ASSERT_EQ(requests().rowCount(), 3);
    for (auto* dialog : page->findChildren<ReceiveRequestDialog*>()) delete dialog;

    EXPECT_FALSE(page->prepareMenu());
    EXPECT_FALSE(page->showButton()->isEnabled());
    // Rows of the view: newest first.
    selectRows({0});
    EXPECT_TRUE(page->showButton()->isEnabled());
    EXPECT_TRUE(page->removeButton()->isEnabled());
    ASSERT_TRUE(page->prepareMenu());
    const QList<QAction*> actions{page->contextMenu()->actions()};
    EXPECT_FALSE(actions.at(2)->isEnabled()); // label
    EXPECT_TRUE(actions.at(3)->isEnabled());  // message
    EXPECT_FALSE(actions.at(4)->isEnabled()); // amount
    selectRows({1, 2});
    ASSERT_TRUE(page->prepareMenu());
    EXPECT_TRUE(page->contextMenu()->actions().at(2)->isEnabled());
    EXPECT_FALSE(page->contextMenu()->actions().at(3)->isEnabled());
    EXPECT_TRUE(page->contextMenu()->actions().at(4)->isEnabled());

    page->copyURI();
    const QStringList uris{QApplication::clipboard()->text().split('\n')};
    ASSERT_EQ(uris.size(), 2);
    EXPECT_FALSE(QApplication::clipboard()->text().endsWith('\n'));

    page->on_showRequestButton_clicked();
    EXPECT_EQ(page->findChildren<ReceiveRequestDialog*>().size(), 2);

    selectRows({0, 1, 2});
    page->on_removeRequestButton_clicked();
    EXPECT_EQ(requests().rowCount(), 0);
    EXPECT_TRUE(wallet->stored.empty());
}

} // namespace
