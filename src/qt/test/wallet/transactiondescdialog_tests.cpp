// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/test/wallet/wallet_model_fixture.h>
#include <qt/test/wallet/wallet_tx_builder.h>
#include <qt/transactiondescdialog.h>
#include <qt/transactiontablemodel.h>

#include <QTest>
#include <QTextEdit>

#include <cstdlib>

namespace {
class DescDialogTest : public WalletModelFixture
{
protected:
    void Prepare(FakeWallet& w) override
    {
        WalletTxBuilder b;
        b.Input(0).Output(123'456, KeyHashDest(4), 2, 2);
        b.wtx.credit = 123'456;
        b.wtx.value_map["comment"] = "for the <bike>";
        w.Add(b.wtx);
    }
};

TEST_F(DescDialogTest, TitleAndPageOfTheRow)
{
    const QModelIndex index{model->transactionTableModel()->index(0, 0)};
    TransactionDescDialog dialog{index};
    EXPECT_EQ(dialog.windowTitle(), "Details for " + index.data(TransactionTableModel::TxIdTextRole).toString());
    EXPECT_TRUE(dialog.form()->detailText->isReadOnly());
    EXPECT_TRUE(dialog.form()->detailText->toPlainText().contains("for the <bike>"));
    EXPECT_TRUE(dialog.form()->detailText->toPlainText().contains("Transaction ID: " +
                                                                  index.data(TransactionTableModel::TxIdTextRole).toString()));
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowContextHelpButtonHint);
    dialog.show();
    const QPixmap picture{dialog.grab()};
    if (const char* dir{std::getenv("VESSARO_QT_SCREENSHOTS")}) picture.save(QString{dir} + "/transactiondescdialog.png");

    // An index without a model: an empty id and an empty page.
    TransactionDescDialog empty{QModelIndex{}};
    EXPECT_EQ(empty.windowTitle(), "Details for ");
    EXPECT_TRUE(empty.form()->detailText->toPlainText().isEmpty());
}
TEST_F(DescDialogTest, CtrlWClosesTheDialog)
{
    const QModelIndex index{model->transactionTableModel()->index(0, 0)};
    TransactionDescDialog dialog{index};
    dialog.show();
    dialog.activateWindow();
    // Shortcuts need the active window; a bare X server without a window manager activates none.
    if (!QTest::qWaitForWindowActive(&dialog, 2000)) GTEST_SKIP() << "no window can be activated here";
    QTest::keyClick(&dialog, Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(dialog.isVisible());
    // The dialog closes without deleting itself: its owner decides that.
    EXPECT_FALSE(dialog.testAttribute(Qt::WA_DeleteOnClose));
}
} // namespace
