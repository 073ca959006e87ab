// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/coincontroldialogform.h>
#include <qt/coincontroltreewidget.h>
#include <qt/coincontrolwidgetitem.h>

#include <QDialog>
#include <QLabel>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {
// Checks the coin selection form on a bare QDialog, with no wallet or model behind it. SetUp
// builds the widgets before each test, so a test starts from an untouched form and can compare its
// initial state with what sorting or a key press changes. AddRows fills the tree with rows whose
// texts and stored values would sort differently, and Column reads a column back in its current
// row order, which is how the sorting test sees its result.
class CoinControlFormTest : public testing::Test
{
protected:
    QDialog dialog;
    Ui_CoinControlDialog ui;
    void SetUp() override { ui.setupUi(&dialog); }

    //! Output rows with an amount text and value, a label and a date value.
    void AddRows()
    {
        const struct {
            const char* amount_text;
            qlonglong amount;
            const char* label;
            qlonglong time;
        } rows[]{{"9.00", 900, "b", 30}, {"10.00", 1000, "a", 10}, {"100.00", 10000, "c", 20}};
        for (const auto& r : rows) {
            // Giving the tree as parent appends the row and makes the tree its owner, so nothing
            // here deletes it.
            auto* item{new CCoinControlWidgetItem(ui.treeWidget)};
            item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
            item->setCheckState(0, Qt::Unchecked);
            item->setText(1, r.amount_text);
            item->setData(1, Qt::UserRole, r.amount);
            item->setText(2, r.label);
            // Times 30, 10 and 20 become the texts 70, 90 and 80, so sorting by text gives the
            // reverse of sorting by value.
            item->setText(4, QString::number(100 - r.time)); // a text that sorts the other way
            item->setData(4, Qt::UserRole, r.time);
        }
    }
    QStringList Column(int column)
    {
        QStringList texts;
        for (int i = 0; i < ui.treeWidget->topLevelItemCount(); ++i) texts << ui.treeWidget->topLevelItem(i)->text(column);
        return texts;
    }
};

TEST_F(CoinControlFormTest, StartsEmptyInListMode)
{
    EXPECT_EQ(dialog.windowTitle(), "Coin Selection");
    EXPECT_EQ(ui.labelCoinControlQuantity->text(), "0");
    EXPECT_EQ(ui.labelCoinControlBytes->text(), "0");
    for (const QLabel* label : {ui.labelCoinControlAmount, ui.labelCoinControlFee, ui.labelCoinControlAfterFee,
                                ui.labelCoinControlChange}) {
        EXPECT_EQ(label->text(), "0.00 VSR") << label->objectName().toStdString();
        EXPECT_TRUE(label->textInteractionFlags() & Qt::TextSelectableByMouse);
        // Under this policy Qt builds the context menu from the label's own actions.
        EXPECT_EQ(label->contextMenuPolicy(), Qt::ActionsContextMenu);
    }
    EXPECT_FALSE(ui.labelCoinControlChange->isEnabled());
    EXPECT_FALSE(ui.labelCoinControlChangeText->isEnabled());
    EXPECT_TRUE(ui.labelCoinControlAfterFee->isEnabled());
    EXPECT_TRUE(ui.radioListMode->isChecked());
    EXPECT_FALSE(ui.radioTreeMode->isChecked());
    // Stops the test on a mismatch, since the header checks below read columns up to 5.
    ASSERT_EQ(ui.treeWidget->columnCount(), 6);
    EXPECT_TRUE(ui.treeWidget->headerItem()->text(0).isEmpty());
    EXPECT_EQ(ui.treeWidget->headerItem()->text(5), "Confirmations");
    EXPECT_EQ(ui.treeWidget->headerItem()->toolTip(5), "Confirmed");
    EXPECT_EQ(ui.treeWidget->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_FALSE(ui.treeWidget->isSortingEnabled());
}

TEST_F(CoinControlFormTest, NumericColumnsSortByTheirValues)
{
    AddRows();
    ui.treeWidget->sortItems(1, Qt::AscendingOrder);
    EXPECT_EQ(Column(1), (QStringList{"9.00", "10.00", "100.00"})); // by text it would be 10, 100, 9
    // By value the order is 30, 20, 10, hence b, c, a; by text it would be 90, 80, 70, hence a, c,
    // b.
    ui.treeWidget->sortItems(4, Qt::DescendingOrder);
    EXPECT_EQ(Column(2), (QStringList{"b", "c", "a"}));
    ui.treeWidget->sortItems(2, Qt::AscendingOrder); // a text column: by display text
    EXPECT_EQ(Column(2), (QStringList{"a", "b", "c"}));
}

TEST_F(CoinControlFormTest, SpaceTogglesTheSelectedRowsAndEscapeCloses)
{
    AddRows();
    QTreeWidgetItem* first{ui.treeWidget->topLevelItem(0)};
    QTreeWidgetItem* second{ui.treeWidget->topLevelItem(1)};
    QTreeWidgetItem* third{ui.treeWidget->topLevelItem(2)};
    second->setCheckState(0, Qt::Checked);
    first->setSelected(true);
    second->setSelected(true);
    // The two selected rows start in opposite states, so this tells a toggle of each row from
    // setting both alike.
    QTest::keyClick(ui.treeWidget, Qt::Key_Space);
    EXPECT_EQ(first->checkState(0), Qt::Checked);
    EXPECT_EQ(second->checkState(0), Qt::Unchecked);
    EXPECT_EQ(third->checkState(0), Qt::Unchecked);

    // A dialog that was never shown is already invisible, so the check after Escape would prove
    // nothing without this.
    dialog.show();
    // Starting from Rejected means the Accepted below can come only from the key press. QDialog's
    // own Escape handling would leave Rejected.
    dialog.setResult(QDialog::Rejected);
    QTest::keyClick(ui.treeWidget, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}
} // namespace
