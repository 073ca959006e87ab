// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/optionsmodel.h>
#include <qt/overviewpage.h>
#include <qt/test/util.h>
#include <qt/test/wallet/wallet_model_fixture.h>
#include <qt/test/wallet/wallet_tx_builder.h>
#include <qt/transactiontablemodel.h>
#include <qt/transactionoverviewwidget.h>
#include <test/lib/scoped_chain.h>

#include <QBoxLayout>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QListView>
#include <QSettings>
#include <QTextDocument>
#include <QSignalSpy>

namespace {
// Puts an overview page over a fake wallet with chosen balances and receipts, then reads the
// page's child widgets by object name to check what it shows. OverviewPageTest makes the options
// and client models for each test, and Build adds the wallet model and the page on top of them, so
// a test calls Build before it looks at a label. A test may call Build again to start over with
// another kind of wallet. The last test does without the fixture and checks the bare form: its
// texts, tooltips, grid places and layouts.
constexpr CAmount VSR{100'000'000};

/** A fake wallet that can say it is a legacy wallet with watch-only scripts. */
class KindWallet : public FakeWallet
{
public:
    // Build sets both flags before the wallet goes to the model, so the model and the page find
    // them in place from the start.
    bool legacy{false};
    bool watch_only{false};
    bool isLegacyWallet() override { return legacy; }
    bool hasWatchOnlyScripts() override { return watch_only; }
};

// A transaction that pays `value` to the wallet at `time`. The seed goes into both the input and
// the destination, so receipts that must count as different transactions need different seeds. The
// credit is set by hand to match the output.
interfaces::WalletTx ReceiptAt(unsigned char seed, CAmount value, int64_t time)
{
    WalletTxBuilder b;
    b.Input(0, seed).Output(value, KeyHashDest(seed), 2, 2);
    b.wtx.credit = value;
    b.wtx.time = time;
    return b.wtx;
}

class OverviewPageTest : public testing::Test
{
protected:
    // Declared first, so the chain is selected before the other members are built and stays
    // selected until they are gone.
    const ScopedChain m_selected_chain{ChainKind::REGTEST};
    ScriptedNode node;
    std::unique_ptr<PlatformStyle> style{PlatformStyle::ForPlatform("other")};
    std::unique_ptr<OptionsModel> options;
    std::unique_ptr<ClientModel> client;
    // Not owned here: Build moves the wallet into the model, and the pointer is good only as long
    // as that model lives.
    KindWallet* wallet{nullptr};
    std::unique_ptr<WalletModel> model;
    std::unique_ptr<OverviewPage> page;

    void SetUp() override
    {
        // A display unit or mask setting stored by an earlier run would change the texts that the
        // tests compare, so the settings are emptied before OptionsModel is made, and again in
        // TearDown.
        QSettings{}.clear();
        options = std::make_unique<OptionsModel>(node);
        client = std::make_unique<ClientModel>(node, options.get(), style.get());
    }
    // Takes things down in the reverse order of their making: the page uses both models, the
    // wallet model was given the client, and the client the options.
    void TearDown() override
    {
        page.reset();
        model.reset();
        client.reset();
        options.reset();
        QSettings{}.clear();
    }
    // Makes a new wallet, model and page. The balances go to the fake wallet and also straight
    // into the model, so the page finds them as soon as it gets the model and no test has to wait
    // for an update.
    void Build(bool legacy, bool keys_disabled, bool watch_only, const interfaces::WalletBalances& balances,
               int receipts = 0)
    {
        auto fake{std::make_unique<KindWallet>()};
        fake->legacy = legacy;
        fake->private_keys_disabled = keys_disabled;
        fake->watch_only = watch_only;
        fake->balances = balances;
        // Receipt i pays i + 1 VSR, one minute after the one before. With 7 receipts the last has
        // seed 7, pays 7 VSR and has the time 1'700'000'360, so the newest is also the largest and
        // an amount tells which row it is. The seed is one byte and would repeat after 256
        // receipts.
        for (int i = 0; i < receipts; ++i) fake->Add(ReceiptAt(static_cast<unsigned char>(i + 1), (i + 1) * VSR, 1'700'000'000 + i * 60));
        // Taken before the move below, which leaves `fake` empty.
        wallet = fake.get();
        model = std::make_unique<WalletModel>(std::move(fake), *client, nullptr);
        model->applyBalances(balances);
        page = std::make_unique<OverviewPage>(style.get());
        page->setClientModel(client.get());
        page->setWalletModel(model.get());
    }
    // The name must be that of a QLabel on the page: the result of the search is used without a
    // null check.
    QLabel& Label(const char* name) { return *page->findChild<QLabel*>(name); }
    //! The label's text as shown, markup removed, thin spaces as blanks.
    QString Text(const char* name)
    {
        QTextDocument doc;
        doc.setHtml(Label(name).text());
        return doc.toPlainText().replace(QChar{0x2009}, ' ');
    }
    // Asks whether the label was hidden explicitly. isVisible() would not do, as it is false for
    // every child of a page that is not on the screen, and most tests never show theirs.
    bool Shown(const char* name) { return !Label(name).isHidden(); }
};

// The wallet's own amounts come first, then the watch-only ones, in the same order.
interfaces::WalletBalances Balances(CAmount trusted, CAmount pending, CAmount immature, CAmount w_trusted,
                                    CAmount w_pending, CAmount w_immature)
{
    interfaces::WalletBalances b;
    b.trusted_balance = trusted;
    b.pending_balance = pending;
    b.immature_balance = immature;
    b.watch_trusted_balance = w_trusted;
    b.watch_pending_balance = w_pending;
    b.watch_immature_balance = w_immature;
    return b;
}

TEST_F(OverviewPageTest, BalancesForEachWalletKind)
{
    // The watch-only amounts are ten times the wallet's own, so a value in the wrong column cannot
    // pass. The totals to expect are 1 + 2 + 0 = 3 and 10 + 20 + 0 = 30.
    const interfaces::WalletBalances b{Balances(1 * VSR, 2 * VSR, 0, 10 * VSR, 20 * VSR, 0)};
    // A descriptor wallet never writes the watch-only column, and no immature row for zeros.
    Build(false, false, false, b);
    EXPECT_EQ(Text("labelBalance"), "1.00000000 VSR");
    EXPECT_EQ(Text("labelUnconfirmed"), "2.00000000 VSR");
    EXPECT_EQ(Text("labelTotal"), "3.00000000 VSR");
    // Still the text the form starts with, which shows that the page left this label alone; the 10
    // VSR of the balances would have replaced it.
    EXPECT_EQ(Text("labelWatchAvailable"), "21 000 000.00000000 VSR");
    EXPECT_FALSE(Shown("labelImmature"));
    EXPECT_FALSE(Shown("labelImmatureText"));
    EXPECT_FALSE(Shown("labelWatchonly"));

    // A legacy wallet with keys and watch-only scripts: both columns.
    Build(true, false, true, b);
    EXPECT_EQ(Text("labelBalance"), "1.00000000 VSR");
    EXPECT_EQ(Text("labelWatchAvailable"), "10.00000000 VSR");
    EXPECT_EQ(Text("labelWatchPending"), "20.00000000 VSR");
    EXPECT_EQ(Text("labelWatchTotal"), "30.00000000 VSR");
    EXPECT_TRUE(Shown("labelWatchonly"));
    EXPECT_TRUE(Shown("labelWatchAvailable"));

    // A legacy wallet without keys: the watch-only amounts in the main column, no second column.
    Build(true, true, true, b);
    EXPECT_EQ(Text("labelBalance"), "10.00000000 VSR");
    EXPECT_EQ(Text("labelUnconfirmed"), "20.00000000 VSR");
    EXPECT_EQ(Text("labelTotal"), "30.00000000 VSR");
    EXPECT_FALSE(Shown("labelWatchonly"));
    EXPECT_FALSE(Shown("labelWatchAvailable"));

    // A watch-only immature amount alone brings the immature row back.
    Build(true, false, true, Balances(VSR, 0, 0, 0, 0, 5 * VSR));
    EXPECT_TRUE(Shown("labelImmature"));
    EXPECT_TRUE(Shown("labelImmatureText"));
    // The wallet's own immature amount is zero, but its label is shown as well: the row appears as
    // a whole.
    EXPECT_EQ(Text("labelImmature"), "0.00000000 VSR");
    EXPECT_TRUE(Shown("labelWatchImmature"));
    EXPECT_EQ(Text("labelWatchImmature"), "5.00000000 VSR");

    // Watch-only data arriving later shows the column.
    Build(true, false, false, b);
    EXPECT_FALSE(Shown("labelWatchonly"));
    // The fake wallet still says that it has no watch-only scripts, so it is the signal's argument
    // that brings the column up.
    Q_EMIT model->notifyWatchonlyChanged(true);
    EXPECT_TRUE(Shown("labelWatchonly"));
}

TEST_F(OverviewPageTest, DisplayUnitPrivacyAndTheFiveNewestRows)
{
    Build(false, false, false, Balances(1234 * VSR, 0, 0, 0, 0, 0), 7);
    EXPECT_EQ(Text("labelBalance"), "1 234.00000000 VSR");
    options->changeDisplayUnit(QVariant::fromValue(VessaroUnit::mVSR));
    // The same amount in thousandths, 1234 * 1000, with five decimals instead of eight. The label
    // is rewritten on the change of unit, without new balances.
    EXPECT_EQ(Text("labelBalance"), "1 234 000.00000 mVSR");

    auto* list{page->findChild<TransactionOverviewWidget*>("listTransactions")};
    // The model keeps all the receipts; the page only hides rows of the list that shows them.
    ASSERT_EQ(list->model()->rowCount(), 7);
    int visible{0};
    for (int row = 0; row < 7; ++row) visible += list->isRowHidden(row) ? 0 : 1;
    EXPECT_EQ(visible, 5);
    // Newest first: the receipt of 7 VSR at the top, the two oldest hidden.
    EXPECT_EQ(list->model()->index(0, TransactionTableModel::AmountColumn).data(TransactionTableModel::NetAmountRole).toLongLong(), 7 * VSR);
    // Rows 0 to 4 hold the receipts of 7 down to 3 VSR, which leaves 2 and 1 VSR for rows 5 and 6.
    EXPECT_TRUE(list->isRowHidden(5));
    EXPECT_TRUE(list->isRowHidden(6));

    QSignalSpy clicked{page.get(), &OverviewPage::transactionClicked};
    Q_EMIT list->clicked(list->model()->index(0, TransactionTableModel::AddressColumn));
    ASSERT_EQ(clicked.count(), 1);
    // The index passed on must belong to the transaction table itself, whichever model the list
    // shows, because a model index has no meaning in another model.
    EXPECT_EQ(clicked[0][0].toModelIndex().model(), model->transactionTableModel());

    page->setPrivacy(true);
    EXPECT_NE(Text("labelBalance"), "1 234 000.00000 mVSR");
    // No part of the amount may be left, whatever the unit or grouping of the masked text.
    EXPECT_FALSE(Text("labelBalance").contains("234"));
    EXPECT_TRUE(list->isHidden());
    EXPECT_EQ(page->statusTip(),
              "Privacy mode activated for the Overview tab. To unmask the values, uncheck Settings->Mask values.");
    EXPECT_TRUE(options->getMaskValues());
    page->setPrivacy(false);
    EXPECT_EQ(Text("labelBalance"), "1 234 000.00000 mVSR");
    EXPECT_FALSE(list->isHidden());
    EXPECT_TRUE(page->statusTip().isEmpty());

    // The out-of-sync warning starts shown and can be hidden; its buttons report clicks.
    QSignalSpy warning{page.get(), &OverviewPage::outOfSyncWarningClicked};
    auto* button{page->findChild<QPushButton*>("labelWalletStatus")};
    EXPECT_FALSE(button->isHidden());
    button->click();
    EXPECT_EQ(warning.count(), 1);
    page->setOutOfSyncWarningVisible(false);
    EXPECT_TRUE(button->isHidden());
}

TEST_F(OverviewPageTest, DelegateColoursAndWidthNotices)
{
    Build(false, false, false, Balances(VSR, 0, 0, 0, 0, 0), 2);
    page->resize(900, 400);
    page->show();
    auto* list{page->findChild<TransactionOverviewWidget*>("listTransactions")};
    QAbstractItemDelegate* delegate{list->itemDelegate()};
    QSignalSpy widths{delegate, &QAbstractItemDelegate::sizeHintChanged};
    QImage image{400, 54, QImage::Format_ARGB32};
    QPainter painter{&image};
    QStyleOptionViewItem option;
    option.rect = QRect{0, 0, 400, 54};
    const QModelIndex index{list->model()->index(0, TransactionTableModel::AddressColumn)};
    delegate->paint(&painter, option, index);
    // Kept as the count to compare with rather than expected to be 1: showing the page may already
    // have painted this row at the same width, before the spy was there to count it.
    const int first{widths.count()};
    delegate->paint(&painter, option, index);
    // The same width twice gives no second notice.
    EXPECT_EQ(widths.count(), first);
    EXPECT_EQ(delegate->sizeHint(option, index).height(), 54);
    EXPECT_GT(delegate->sizeHint(option, index).width(), 62);
    // A picture of the page for a person to look at.
    painter.end();
    SaveArtifact(page->grab().toImage(), "overviewpage.png");
}
} // namespace

// The form of a page built without models: texts, tooltips, grid places and layout names.
TEST(OverviewPageForm, TextsPlacesAndLayouts)
{
    std::unique_ptr<PlatformStyle> style{PlatformStyle::ForPlatform("other")};
    OverviewPage page{style.get()};
    EXPECT_EQ(page.objectName(), "OverviewPage");
    EXPECT_EQ(page.windowTitle(), "Form");

    const QString warning{"The displayed information may be out of date. Your wallet automatically synchronizes with "
                          "the Vessaro network after a connection is established, but this process has not completed yet."};
    for (const char* name : {"labelWalletStatus", "labelTransactionsStatus"}) {
        SCOPED_TRACE(name);
        const auto* button{page.findChild<QPushButton*>(name)};
        ASSERT_NE(button, nullptr);
        EXPECT_TRUE(button->text().isEmpty());
        EXPECT_EQ(button->toolTip(), warning);
        EXPECT_EQ(button->maximumWidth(), 45);
        EXPECT_EQ(button->iconSize(), QSize(24, 24));
    }

    // One label of the form with what it should say and where it should be. The two headings lie
    // outside the grid and have -1 for their place.
    struct Cell {
        const char* name;
        const char* text;
        const char* tooltip;
        int row; // in gridLayout; -1 outside it
        int column;
    };
    const Cell cells[]{
        {"label_5", "Balances", "", -1, -1},
        {"label_4", "Recent transactions", "", -1, -1},
        {"labelSpendable", "Spendable:", "", 0, 1},
        {"labelWatchonly", "Watch-only:", "", 0, 2},
        {"labelBalanceText", "Available:", "", 1, 0},
        {"labelBalance", "21 000 000.00000000 VSR", "Your current spendable balance", 1, 1},
        {"labelWatchAvailable", "21 000 000.00000000 VSR", "Your current balance in watch-only addresses", 1, 2},
        {"labelPendingText", "Pending:", "", 2, 0},
        {"labelUnconfirmed", "0.00000000 VSR",
         "Total of transactions that have yet to be confirmed, and do not yet count toward the spendable balance", 2, 1},
        {"labelWatchPending", "0.00000000 VSR", "Unconfirmed transactions to watch-only addresses", 2, 2},
        {"labelImmatureText", "Immature:", "", 3, 0},
        {"labelImmature", "0.00000000 VSR", "Mined balance that has not yet matured", 3, 1},
        {"labelWatchImmature", "0.00000000 VSR", "Mined balance in watch-only addresses that has not yet matured", 3, 2},
        {"labelTotalText", "Total:", "", 5, 0},
        {"labelTotal", "21 000 000.00000000 VSR", "Your current total balance", 5, 1},
        {"labelWatchTotal", "21 000 000.00000000 VSR", "Current total balance in watch-only addresses", 5, 2},
    };
    const auto* grid{page.findChild<QGridLayout*>("gridLayout")};
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->spacing(), 12);
    for (const Cell& cell : cells) {
        SCOPED_TRACE(cell.name);
        auto* label{page.findChild<QLabel*>(cell.name)};
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), QString::fromUtf8(cell.text));
        EXPECT_EQ(label->toolTip(), QString::fromUtf8(cell.tooltip));
        // A heading has no grid place to compare, so its bold font is checked instead.
        if (cell.row < 0) {
            EXPECT_EQ(label->font().weight(), QFont::Bold);
            continue;
        }
        // For a label that is not in the grid, indexOf gives -1 and getItemPosition leaves these
        // values as they are, so the row stays -1 and the comparison fails.
        int row{-1}, column{-1}, row_span{0}, column_span{0};
        grid->getItemPosition(grid->indexOf(label), &row, &column, &row_span, &column_span);
        EXPECT_EQ(row, cell.row);
        EXPECT_EQ(column, cell.column);
    }
    for (const char* name : {"line", "lineWatchBalance"}) {
        int row{-1}, column{-1}, row_span{0}, column_span{0};
        grid->getItemPosition(grid->indexOf(page.findChild<QFrame*>(name)), &row, &column, &row_span, &column_span);
        // The separator lines lie between the immature amounts in row 3 and the totals in row 5.
        EXPECT_EQ(row, 4) << name;
    }

    // Layouts by name and kind, each holding what the form puts in it.
    EXPECT_EQ(page.layout()->objectName(), "topLayout");
    const auto* frame{page.findChild<QFrame*>("frame")};
    const auto* frame_2{page.findChild<QFrame*>("frame_2")};
    ASSERT_NE(frame, nullptr);
    ASSERT_NE(frame_2, nullptr);
    EXPECT_EQ(frame->layout()->objectName(), "verticalLayout_4");
    EXPECT_EQ(frame_2->layout()->objectName(), "verticalLayout");
    const auto* columns{page.findChild<QHBoxLayout*>("horizontalLayout")};
    ASSERT_NE(columns, nullptr);
    for (const char* name : {"verticalLayout_2", "verticalLayout_3"}) {
        const auto* column{page.findChild<QVBoxLayout*>(name)};
        ASSERT_NE(column, nullptr) << name;
        // indexOf gives -1 for a layout that is not an item of this one, so this checks that the
        // column is in it, not its position.
        EXPECT_GE(columns->indexOf(const_cast<QVBoxLayout*>(column)), 0) << name;
    }
    const auto* header{page.findChild<QHBoxLayout*>("horizontalLayout_4")};
    const auto* header_2{page.findChild<QHBoxLayout*>("horizontalLayout_2")};
    ASSERT_NE(header, nullptr);
    ASSERT_NE(header_2, nullptr);
    EXPECT_EQ(header->indexOf(page.findChild<QLabel*>("label_5")), 0);
    EXPECT_EQ(header_2->indexOf(page.findChild<QLabel*>("label_4")), 0);
}
