// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/coincontroldialog.h>
#include <qt/coincontroldialogform.h>
#include <qt/coincontroltreewidget.h>
#include <qt/optionsmodel.h>
#include <qt/test/wallet/node/real_wallet_fixture.h>

#include <script/descriptor.h>
#include <util/strencodings.h>
#include <wallet/coincontrol.h>
#include <wallet/wallet.h>

#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QSettings>
#include <QTreeWidgetItemIterator>

#include <gtest/gtest.h>

namespace {
/** The coin control dialog and summary over a real wallet whose client model has options. */
class CoinControlNodeTest : public RealWalletModelTest
{
protected:
    // The settings are cleared before the base fixture starts, and again after it ends, so no
    // stored option passes from one test to the next. Rebuild comes after the base SetUp because
    // it needs the wallet and node that the base prepares.
    void SetUp() override
    {
        QSettings{}.clear();
        RealWalletModelTest::SetUp();
        Rebuild();
        // Both are static members of the dialog, so a value left by an earlier test in this
        // process would otherwise enter the summary.
        CoinControlDialog::recipientAmounts.clear();
        CoinControlDialog::subtractFeeFromAmount = false;
    }
    void TearDown() override
    {
        RealWalletModelTest::TearDown();
        QSettings{}.clear();
    }
    // Makes a fresh client model with options and a wallet model over whatever cwallet points to
    // now. Call it again after replacing cwallet.
    void Rebuild()
    {
        // The wallet model is built on a reference to the client model, so it goes first; the
        // assignment below destroys the old client model.
        model.reset();
        client = std::make_unique<ClientModel>(gui_node, &options, style.get());
        model = std::make_unique<WalletModel>(wallet::MakeWalletInterface(m_context, cwallet), *client, nullptr);
    }
    //! The wallet's coins as the dialog shows them: outpoint of every output row.
    static std::vector<QTreeWidgetItem*> OutputRows(CoinControlDialog& d)
    {
        std::vector<QTreeWidgetItem*> rows;
        for (QTreeWidgetItemIterator it{d.form()->treeWidget}; *it; ++it) {
            // An output row carries its transaction id, 64 hex digits, as user data in column 3.
            // Rows without such an id are passed over.
            if ((*it)->data(3, Qt::UserRole).toString().size() == 64) rows.push_back(*it);
        }
        return rows;
    }
    // Reads the transaction id and, one role further, the output index. The lenient hex parser
    // reports no error, so pass rows that came from OutputRows.
    static COutPoint OutpointOf(const QTreeWidgetItem* row)
    {
        uint256 hash;
        hash.SetHexLenient(row->data(3, Qt::UserRole).toString().toStdString());
        return COutPoint{Txid::FromUint256(hash), row->data(3, Qt::UserRole + 1).toUInt()};
    }

    // Handed by address to the client models that Rebuild makes, so it has to outlive them.
    OptionsModel options{gui_node};
    wallet::CoinControl coin_control;
};

// The first dialog lives in an inner scope, so it is gone before the model it points to is reset.
// The second dialog then reads the lock from the reopened wallet.
TEST_F(CoinControlNodeTest, ChecksSelectAndLocksPersist)
{
    Fund({1'000'000, 2'000'000});
    COutPoint locked;
    {
        CoinControlDialog d{coin_control, model.get(), style.get()};
        const auto rows{OutputRows(d)};
        ASSERT_EQ(rows.size(), 2u);
        rows[0]->setCheckState(0, Qt::Checked);
        EXPECT_TRUE(coin_control.IsInputSelected(OutpointOf(rows[0])));
        EXPECT_EQ(d.form()->labelCoinControlQuantity->text(), "1");
        // One witness v0 key-hash input, two outputs without recipients: 67 + 68 + 10 + 2 + 1.
        EXPECT_EQ(d.form()->labelCoinControlBytes->text(), QString{QChar{0x2248}} + "148");

        locked = OutpointOf(rows[1]);
        // The menu is prepared for a row first, since the lock action takes no argument and works
        // on that row.
        d.prepareMenu(rows[1]);
        d.lockAction()->trigger();
        EXPECT_TRUE(cwallet->IsCoinLocked(locked));
        EXPECT_EQ(d.form()->labelLocked->text(), "(1 locked)");
    }
    // The lock was written to the wallet file: it is there after loading the wallet again.
    model.reset();
    // The old wallet is given up before the same name is opened, so the lock found afterwards
    // comes from storage and not from the old object's memory.
    Release(std::move(cwallet));
    cwallet = CreateWallet("gui");
    ASSERT_TRUE(cwallet);
    EXPECT_TRUE(cwallet->IsCoinLocked(locked));
    Rebuild();
    CoinControlDialog d{coin_control, model.get(), style.get()};
    QTreeWidgetItem* locked_row{nullptr};
    for (QTreeWidgetItem* row : OutputRows(d)) {
        EXPECT_EQ(row->isDisabled(), OutpointOf(row) == locked);
        if (OutpointOf(row) == locked) locked_row = row;
    }
    // The pointer stays null if no row matched the locked outpoint, so stop here before using it.
    ASSERT_TRUE(locked_row);
    d.prepareMenu(locked_row);
    d.unlockAction()->trigger();
    EXPECT_FALSE(cwallet->IsCoinLocked(locked));
    // The dialog is never shown, so isVisible() would be false in any case; isVisibleTo tells
    // whether the label itself is hidden.
    EXPECT_FALSE(d.form()->labelLocked->isVisibleTo(&d));
}

TEST_F(CoinControlNodeTest, WatchedFutureWitnessVersionOutputHasAnUnknownSize)
{
    // A watched version-2 witness output (OP_2, a 32-byte program).
    const std::string program(64, 'b');
    FlatSigningProvider keys;
    std::string error;
    // In the hex, 52 is OP_2 and 20 pushes 32 bytes; the 64 digits make those 32 bytes. The script
    // built below with OP_2 and PushData must be identical, or the wallet would not be watching
    // the payment.
    auto parsed{ParseDescriptor("raw(5220" + program + ")", keys, error, /*require_checksum=*/false)};
    ASSERT_EQ(parsed.size(), 1u) << error;
    wallet::WalletDescriptor desc{std::move(parsed[0]), 0, 0, 0, 0};
    ASSERT_NE(WITH_LOCK(cwallet->m_wallet_mutex, return cwallet->AddOrUpdateWalletDescriptor(desc, keys, "", false)), nullptr);
    const std::vector<unsigned char> bytes{HexToBytes(program)};
    CScript future;
    future << OP_2;
    future.PushData(bytes);
    const CTransactionRef funding{m_node->Pay(future, 500'000)};
    m_node->Mine({funding});
    Refresh();
    COutPoint watched;
    // The payment's position among the outputs is not assumed, so it is found by its script.
    // Without a match the outpoint stays null and the assertion below fails.
    for (uint32_t n = 0; n < funding->vout.size(); ++n) {
        if (funding->vout[n].scriptPubKey == future) watched = COutPoint{funding->GetHash(), n};
    }
    ASSERT_FALSE(watched.IsNull());

    QDialog dialog;
    Ui_CoinControlDialog ui;
    // updateSummaryLabels is static and is given just a dialog, so a plain QDialog carrying the
    // generated form is enough to receive the labels.
    ui.setupUi(&dialog);
    coin_control.SelectInput(watched);
    // 100,000 is well below the 500,000 selected, so the unknown change below is due to the
    // input's size and not to a shortfall.
    CoinControlDialog::recipientAmounts = {100'000};
    ASSERT_NO_THROW(CoinControlDialog::updateSummaryLabels(coin_control, model.get(), &dialog));
    EXPECT_EQ(ui.labelCoinControlQuantity->text(), "1");
    EXPECT_EQ(ui.labelCoinControlBytes->text(), "unknown");
    EXPECT_EQ(ui.labelCoinControlFee->text(), "unknown");
    EXPECT_EQ(ui.labelCoinControlChange->text(), "unknown");
    EXPECT_TRUE(coin_control.IsInputSelected(watched));
    CoinControlDialog::recipientAmounts.clear();
}
} // namespace
