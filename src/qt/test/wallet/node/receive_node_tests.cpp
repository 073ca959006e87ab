// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/guiutil.h>
#include <qt/optionsmodel.h>
#include <qt/qrimagewidget.h>
#include <qt/receivecoinsdialog.h>
#include <qt/receiverequestdialog.h>
#include <qt/recentrequeststablemodel.h>
#include <qt/test/wallet/node/real_wallet_fixture.h>
#include <qt/vessaroamountfield.h>

#include <chainparams.h>
#include <key_io.h>
#include <wallet/wallet.h>

#include <QComboBox>
#include <QPushButton>
#include <QLineEdit>
#include <QTextEdit>

#include <gtest/gtest.h>

namespace {

/** The receive page over a real wallet whose client model has options. */
class ReceiveNodeTest : public RealWalletModelTest
{
protected:
    void SetUp() override
    {
        RealWalletModelTest::SetUp();
        // The base SetUp built this model on the client that the next assignment destroys, so the
        // model has to go first.
        model.reset();
        client = std::make_unique<ClientModel>(gui_node, &options, style.get());
        model = std::make_unique<WalletModel>(wallet::MakeWalletInterface(m_context, cwallet), *client, nullptr);
    }

    // Handed to the client by raw pointer. As a member of the derived class it is destroyed before
    // the base's members, but the base TearDown has already reset the model and client by then.
    OptionsModel options{gui_node};
};

TEST_F(ReceiveNodeTest, RequestMakesAWalletAddressAndStoresTheRequest)
{
    ReceiveCoinsDialog page{style.get()};
    page.setModel(model.get());
    EXPECT_TRUE(page.receiveButton()->isEnabled());
    QComboBox& types{*page.addressTypeBox()};
    // Looked up by the stored enum value, so the order of the entries in the box does not matter.
    types.setCurrentIndex(types.findData(static_cast<int>(OutputType::BECH32)));
    page.labelEdit()->setText("Bob");
    // In the smallest unit, at 100,000,000 to the coin: 1.5 coins, which the URI below writes as
    // 1.50000000.
    page.amountField()->setValue(150'000'000);
    page.messageEdit()->setText("<i>lunch</i>");
    page.on_receiveButton_clicked();

    RecentRequestsTableModel& requests{*model->recentRequestsTableModel()};
    ASSERT_EQ(requests.rowCount(), 1);
    const SendCoinsRecipient& recipient{requests.entry(0).recipient};
    const OutputDestination dest{DecodeAddress(recipient.address.toStdString())};
    ASSERT_TRUE(IsValidDestination(dest));
    // In bech32 the character 1 separates the network's prefix from the data.
    EXPECT_TRUE(recipient.address.startsWith(QString::fromStdString(CurrentChainParams().Bech32Hrp()) + "1"));
    {
        LOCK(cwallet->m_wallet_mutex);
        EXPECT_NE(cwallet->IsMineDestination(dest), wallet::ISMINE_NO);
        const std::optional<wallet::AddressBookEntry> entry{cwallet->LookupAddressBookEntry(dest)};
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->GetLabel(), "Bob");
        EXPECT_EQ(entry->purpose, wallet::AddressPurpose::RECEIVE);
        // The request is written to the wallet under the id the table gave it.
        EXPECT_EQ(entry->request_records.count(std::to_string(requests.entry(0).id)), 1U);
    }

    // The click leaves the request dialog open as a descendant of the page, which is how it is
    // found here.
    auto* dialog{page.findChild<ReceiveRequestDialog*>()};
    ASSERT_TRUE(dialog);
    const QString uri{GUIUtil::FormatUri(recipient)};
    // A bech32 address travels upper-cased in the URI, which makes a smaller QR code.
    EXPECT_EQ(uri, "vessaro:" + recipient.address.toUpper() + "?amount=1.50000000&label=Bob&message=%3Ci%3Elunch%3C%2Fi%3E");
    const QString text{dialog->summaryView()->toPlainText()};
    EXPECT_TRUE(text.contains("URI: " + uri)) << text.toStdString();
    // The plain text keeps the tags only if the dialog escaped them; rendered as markup, the line
    // would read "Message: lunch".
    EXPECT_TRUE(text.contains("Message: <i>lunch</i>")) << text.toStdString();
    EXPECT_TRUE(text.contains("Wallet: gui")) << text.toStdString();
    // A null pixmap would mean that no QR image was set for the URI.
    EXPECT_FALSE(dialog->qrCode()->pixmap(Qt::ReturnByValue).isNull());
}

} // namespace
