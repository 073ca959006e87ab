// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/guiutil.h>
#include <qt/optionsmodel.h>
#include <qt/test/util.h>
#include <qt/test/wallet/wallet_model_fixture.h>
#include <qt/test/wallet/wallet_tx_builder.h>
#include <qt/transactiondescdialog.h>
#include <qt/transactionfilterproxy.h>
#include <qt/transactiontablemodel.h>
#include <qt/transactionview.h>

#include <test/lib/scratch_dir.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFile>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QSettings>
#include <QSignalSpy>
#include <QTableView>

namespace {
constexpr CAmount VSR{100'000'000};

QDateTime Local(int y, int m, int d, int h = 12, int min = 0, int s = 0) { return QDateTime{QDate{y, m, d}, QTime{h, min, s}}; }

interfaces::WalletTx ReceiptAt(unsigned char seed, CAmount value, const QDateTime& when)
{
    WalletTxBuilder b;
    b.Input(0, seed).Output(value, KeyHashDest(seed), 2, 2);
    b.wtx.credit = value;
    b.wtx.time = when.toSecsSinceEpoch();
    return b.wtx;
}

class TransactionViewTest : public testing::Test
{
protected:
    ScriptedNode node;
    std::unique_ptr<PlatformStyle> style{PlatformStyle::ForPlatform("other")};
    std::unique_ptr<OptionsModel> options;
    std::unique_ptr<ClientModel> client;
    FakeWallet* wallet{nullptr};
    std::unique_ptr<WalletModel> model;
    std::unique_ptr<TransactionView> view;
    //! Sunday 15 June 2025.
    const QDate today{2025, 6, 15};
    uint256 pair_id;

    void SetUp() override
    {
        SelectChainParams(ChainKind::REGTEST);
        QSettings{}.clear();
        options = std::make_unique<OptionsModel>(node);
        client = std::make_unique<ClientModel>(node, options.get(), style.get());
        auto fake{std::make_unique<FakeWallet>()};
        wallet = fake.get();
        fake->Add(ReceiptAt(1, 1 * VSR, Local(2025, 6, 15, 9)));          // today
        fake->Add(ReceiptAt(2, 2 * VSR, Local(2025, 6, 9, 0, 0, 0)));     // Monday of this week, at midnight
        fake->Add(ReceiptAt(3, 3 * VSR, Local(2025, 6, 1, 0, 0, 0)));     // first of this month, at midnight
        fake->Add(ReceiptAt(4, 4 * VSR, Local(2025, 5, 20)));             // last month
        fake->Add(ReceiptAt(5, 5 * VSR, Local(2025, 1, 2)));              // this year
        fake->Add(ReceiptAt(6, 6 * VSR, Local(2024, 12, 31)));            // last year
        // One transaction paying the wallet twice: two records.
        WalletTxBuilder two;
        two.Input(0, 77).Output(VSR / 2, KeyHashDest(7), 2, 2).Output(VSR / 4, KeyHashDest(8), 2, 2);
        two.wtx.credit = VSR / 2 + VSR / 4;
        two.wtx.time = Local(2024, 3, 3).toSecsSinceEpoch();
        pair_id = fake->Add(two.wtx);
        model = std::make_unique<WalletModel>(std::move(fake), *client, nullptr);
        view = std::make_unique<TransactionView>(style.get());
        view->m_today = [this] { return today; };
        view->setModel(model.get());
    }
    void TearDown() override
    {
        view.reset();
        model.reset();
        client.reset();
        options.reset();
        GUIUtil::SetFileDialogHooks(nullptr, nullptr);
        QSettings{}.clear();
    }
    int Rows() const { return view->filterProxy()->rowCount(); }
    QComboBox& Box(int n) const { return *view->findChildren<QComboBox*>().at(n); }
    void ChooseDate(TransactionView::DateRangeChoice choice) { view->chooseDate(Box(1).findData(choice)); }
};

TEST_F(TransactionViewTest, DateRangesCountFromTheFixedToday)
{
    EXPECT_EQ(Rows(), 8);
    const std::pair<TransactionView::DateRangeChoice, int> table[] = {
        {TransactionView::Today, 1},
        {TransactionView::ThisWeek, 2},  // a Sunday: from the Monday six days before
        {TransactionView::ThisMonth, 3}, // the record at 00:00:00 on the first counts
        {TransactionView::LastMonth, 2}, // May, and the first of June at midnight (inclusive end)
        {TransactionView::ThisYear, 5},
        {TransactionView::All, 8},
    };
    for (const auto& [choice, rows] : table) {
        ChooseDate(choice);
        EXPECT_EQ(Rows(), rows) << choice;
    }
    // A custom range: the panel appears and filters from the from-date's midnight through the to-date.
    ChooseDate(TransactionView::Range);
    auto edits{view->findChildren<QDateTimeEdit*>()};
    ASSERT_EQ(edits.size(), 2);
    EXPECT_FALSE(edits[0]->parentWidget()->isHidden());
    EXPECT_EQ(edits[0]->date(), QDate::currentDate().addDays(-7)); // built before the seam was set
    edits[0]->setDate(QDate{2025, 6, 9});
    edits[1]->setDate(QDate{2025, 6, 14});
    EXPECT_EQ(Rows(), 1);
    edits[1]->setDate(QDate{2025, 6, 15});
    EXPECT_EQ(Rows(), 2);
    ChooseDate(TransactionView::All);
    EXPECT_TRUE(edits[0]->parentWidget()->isHidden());
    EXPECT_EQ(Rows(), 8);
}

TEST_F(TransactionViewTest, TypeSearchAndMinimumAmount)
{
    QComboBox& types{Box(2)};
    view->chooseType(types.findText("Received with"));
    EXPECT_EQ(Rows(), 8);
    view->chooseType(types.findText("Sent to"));
    EXPECT_EQ(Rows(), 0);
    view->chooseType(types.findText("All"));
    EXPECT_EQ(types.itemData(0).toInt(), -1);
    EXPECT_EQ(types.itemData(types.findText("Received with")).toInt(), 48);
    EXPECT_EQ(types.itemData(types.findText("Sent to")).toInt(), 12);
    EXPECT_EQ(Rows(), 8);

    auto* amount{view->findChildren<QLineEdit*>().at(1)};
    EXPECT_EQ(amount->placeholderText(), "Min amount");
    amount->setText("3");
    view->changedAmount();
    EXPECT_EQ(Rows(), 4);
    // In the display unit: 3000 mVSR is the same 3 VSR.
    options->changeDisplayUnit(QVariant::fromValue(VessaroUnit::mVSR));
    amount->setText("3000");
    view->changedAmount();
    EXPECT_EQ(Rows(), 4);
    // A tonal unit parses its own digits: 0x3 TQV is 3 × 65536 quintars, below every record.
    options->changeDisplayUnit(QVariant::fromValue(VessaroUnit::TQV));
    amount->setText("3");
    view->changedAmount();
    EXPECT_EQ(Rows(), 8);
    // Text that does not parse filters with a minimum of 0.
    amount->setText("x!");
    view->changedAmount();
    EXPECT_EQ(Rows(), 8);

    auto* search{view->findChildren<QLineEdit*>().at(0)};
    search->setText(QString::fromStdString(pair_id.ToString()).left(12));
    view->changedSearch();
    EXPECT_EQ(Rows(), 2);
}

TEST_F(TransactionViewTest, FocusSelectsEveryRecordOfTheTransaction)
{
    view->focusTransaction(pair_id);
    const QModelIndexList selected{view->table()->selectionModel()->selectedRows()};
    ASSERT_EQ(selected.size(), 2);
    for (const QModelIndex& index : selected) {
        EXPECT_EQ(index.data(TransactionTableModel::TxIdTextRole).toString(), QString::fromStdString(pair_id.ToString()));
    }
    // The context menu: an address to copy, no fee bump or abandon for the fake.
    view->prepareContextMenu();
    QAction* bump{view->contextMenu()->findChild<QAction*>("bumpFeeAction")};
    ASSERT_TRUE(bump);
    EXPECT_FALSE(bump->isEnabled());
    EXPECT_TRUE(view->contextMenu()->actions().at(0)->isEnabled());
    EXPECT_FALSE(view->contextMenu()->actions().at(1)->isEnabled()); // no label

    // Details dialogs opened from the page close when the page is disabled.
    view->show();
    Q_EMIT view->doubleClicked(selected.at(0));
    auto open_dialogs{[] {
        int n{0};
        for (QWidget* w : QApplication::topLevelWidgets()) n += (qobject_cast<TransactionDescDialog*>(w) && w->isVisible()) ? 1 : 0;
        return n;
    }};
    EXPECT_EQ(open_dialogs(), 1);
    view->setEnabled(false);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(open_dialogs(), 0);
}

TEST_F(TransactionViewTest, CsvExportOfTheFilteredRows)
{
    ScratchDir dir;
    const QString path{QString::fromStdString(PathToUtf8String(dir.path() / "history.csv"))};
    GUIUtil::SetFileDialogHooks([&](QWidget*, const QString&, const QString&, const QString&, QString*) { return path; },
                                nullptr);
    QSignalSpy messages{view.get(), &TransactionView::message};
    ChooseDate(TransactionView::Today);
    view->exportClicked();
    ASSERT_EQ(messages.count(), 1);
    EXPECT_EQ(messages[0][0].toString(), "Exporting Successful");
    EXPECT_EQ(messages[0][1].toString(), "The transaction history was successfully saved to " + path + ".");
    EXPECT_EQ(messages[0][2].toUInt(), 0u);
    QFile file{path};
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines{file.readAll().split('\n')};
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[0], "\"Confirmed\",\"Date\",\"Type\",\"Label\",\"Address\",\"Amount (VSR)\",\"ID\"");
    EXPECT_TRUE(lines[1].contains("\"1.00000000\"")) << lines[1].toStdString();

    // A file that cannot be written.
    GUIUtil::SetFileDialogHooks([](QWidget*, const QString&, const QString&, const QString&, QString*) {
        return QString{"/dev/null/history.csv"};
    }, nullptr);
    view->exportClicked();
    ASSERT_EQ(messages.count(), 2);
    EXPECT_EQ(messages[1][0].toString(), "Exporting Failed");
    EXPECT_EQ(messages[1][2].toUInt(), 0x10000402u);

    view->resize(900, 400);
    ChooseDate(TransactionView::All);
    SaveArtifact(view->grab().toImage(), "transactionview.png");
}
} // namespace
