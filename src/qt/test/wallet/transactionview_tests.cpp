// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/editaddressdialog.h>
#include <qt/guiutil.h>
#include <qt/optionsmodel.h>
#include <qt/psbtoperationsdialog.h>
#include <qt/test/modal_answerer.h>
#include <qt/test/util.h>
#include <qt/test/wallet/wallet_model_fixture.h>
#include <qt/test/wallet/wallet_tx_builder.h>
#include <qt/transactiondescdialog.h>
#include <qt/transactionfilterproxy.h>
#include <qt/transactiontablemodel.h>
#include <qt/transactionview.h>

#include <streams.h>
#include <test/lib/scoped_chain.h>
#include <test/lib/scratch_dir.h>
#include <wallet/coincontrol.h>
#include <wallet/wallet.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDesktopServices>
#include <QFile>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTableView>
#include <QUrl>

namespace {
// Amounts are counted in units of 1/100,000,000 VSR, so VSR / 4 is 25,000,000 and shows as
// 0.25000000.
constexpr CAmount VSR{100'000'000};

// Local time, as the page's day boundaries are. The hour defaults to noon, which keeps a record
// given only a date well away from midnight, where it could fall into a neighbouring range.
QDateTime Local(int y, int m, int d, int h = 12, int min = 0, int s = 0) { return QDateTime{QDate{y, m, d}, QTime{h, min, s}}; }

// The seed picks both the input and the receiving key, so different seeds give different
// transactions and different addresses. Select() relies on this to find a record by its seed. The
// credit is set by hand and has to match the output value.
interfaces::WalletTx ReceiptAt(unsigned char seed, CAmount value, const QDateTime& when)
{
    WalletTxBuilder b;
    b.Input(0, seed).Output(value, KeyHashDest(seed), 2, 2);
    b.wtx.credit = value;
    b.wtx.time = when.toSecsSinceEpoch();
    return b.wtx;
}

// Builds a page over a fake wallet with a fixed set of records. The row counts in the tests are
// worked out from the amounts and dates added in SetUp(), so adding or moving a record there
// changes expectations in several tests.
class TransactionViewTest : public testing::Test
{
protected:
    // Declared first, so the chain is selected before the other members are constructed and stays
    // selected until they are destroyed.
    const ScopedChain m_selected_chain{ChainKind::REGTEST};
    ScriptedNode node;
    std::unique_ptr<PlatformStyle> style{PlatformStyle::ForPlatform("other")};
    std::unique_ptr<OptionsModel> options;
    std::unique_ptr<ClientModel> client;
    // Not owned: the wallet belongs to the WalletModel, so this pointer is good only while that
    // model lives. A test that replaces the model must point it at the new wallet.
    FakeWallet* wallet{nullptr};
    std::unique_ptr<WalletModel> model;
    std::unique_ptr<TransactionView> view;
    //! Sunday 15 June 2025.
    const QDate today{2025, 6, 15};
    // Id of the one transaction that yields two records, set in SetUp().
    uint256 pair_id;

    // The order matters: settings are cleared before the options model is made, the wallet is
    // filled before the WalletModel takes it, and the fixed date is in place before the page gets
    // its model.
    void SetUp() override
    {
        // QSettings outlives the objects that use it, so values left by an earlier test would
        // otherwise leak into this one.
        QSettings{}.clear();
        options = std::make_unique<OptionsModel>(node);
        client = std::make_unique<ClientModel>(node, options.get(), style.get());
        auto fake{std::make_unique<FakeWallet>()};
        // Taken before the unique_ptr is moved into the model below; afterwards fake is null.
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
        // The credit covers both outputs: 50,000,000 + 25,000,000 = 75,000,000. Each record still
        // shows its own output's amount, so both fall below a 1 VSR minimum.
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
        // Taken down in the reverse order of SetUp(), so that nothing outlives what it refers to:
        // the page uses the model, and the model uses the client, which uses the options. After
        // model.reset() the wallet pointer dangles.
        view.reset();
        model.reset();
        client.reset();
        options.reset();
        // The export tests install hooks that capture a local path by reference. That variable is
        // gone once the test body ends, so the hooks must not stay installed.
        GUIUtil::SetFileDialogHooks(nullptr, nullptr);
        QSettings{}.clear();
    }
    // Counts the rows left by the filters, and counts records rather than transactions: the pair
    // adds two.
    int Rows() const { return view->filterProxy()->rowCount(); }
    // Finds a combo box by its position among the page's children: 0 is the watch-only filter, 1
    // the date and 2 the type. Adding or reordering combo boxes in the page shifts these numbers.
    QComboBox& Box(int n) const { return *view->findChildren<QComboBox*>().at(n); }
    // chooseDate() takes an index in the combo box, not a choice, so the choice is first looked up
    // through the item data.
    void ChooseDate(TransactionView::DateRangeChoice choice) { view->chooseDate(Box(1).findData(choice)); }
};

TEST_F(TransactionViewTest, DateRangesCountFromTheFixedToday)
{
    // Six single receipts plus the two records of the pair.
    EXPECT_EQ(Rows(), 8);
    const std::pair<TransactionView::DateRangeChoice, int> table[] = {
        {TransactionView::Today, 1},
        {TransactionView::ThisWeek, 2},  // a Sunday: from the Monday six days before
        {TransactionView::ThisMonth, 3}, // the record at 00:00:00 on the first counts
        {TransactionView::LastMonth, 2}, // May, and the first of June at midnight (inclusive end)
        {TransactionView::ThisYear, 5},
        {TransactionView::All, 8},
    };
    // Each choice replaces the one before, so the rows need no reset between steps.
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
    // Setting a date filters by itself; no handler is called here, unlike in the search and amount
    // checks.
    edits[0]->setDate(QDate{2025, 6, 9});
    edits[1]->setDate(QDate{2025, 6, 14});
    // 9 to 14 June holds just the 2 VSR receipt, which lies exactly on the from-date's midnight.
    EXPECT_EQ(Rows(), 1);
    edits[1]->setDate(QDate{2025, 6, 15});
    // Moving the end to the 15th brings in the receipt at 09:00 that day, so the whole to-date
    // counts and not just its midnight.
    EXPECT_EQ(Rows(), 2);
    ChooseDate(TransactionView::All);
    EXPECT_TRUE(edits[0]->parentWidget()->isHidden());
    EXPECT_EQ(Rows(), 8);
}

TEST_F(TransactionViewTest, TypeSearchAndMinimumAmount)
{
    QComboBox& types{Box(2)};
    // Every record of the fixture is a receipt, so this type keeps all eight and "Sent to" keeps
    // none.
    view->chooseType(types.findText("Received with"));
    EXPECT_EQ(Rows(), 8);
    view->chooseType(types.findText("Sent to"));
    EXPECT_EQ(Rows(), 0);
    view->chooseType(types.findText("All"));
    EXPECT_EQ(types.itemData(0).toInt(), -1);
    EXPECT_EQ(types.itemData(types.findText("Received with")).toInt(), 48);
    EXPECT_EQ(types.itemData(types.findText("Sent to")).toInt(), 12);
    EXPECT_EQ(Rows(), 8);

    // Line edits are found by position too: 0 is the search field and 1 the minimum amount.
    auto* amount{view->findChildren<QLineEdit*>().at(1)};
    EXPECT_EQ(amount->placeholderText(), "Min amount");
    amount->setText("3");
    // The handler is called directly so that the new text is applied before the rows are counted.
    view->changedAmount();
    // The minimum is inclusive: the receipts of 3, 4, 5 and 6 VSR stay, while 1, 2, 0.5 and 0.25
    // VSR drop out.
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
    // 3 × 65536 = 196,608 units, against 25,000,000 for the smallest record. Read as plain VSR,
    // the same "3" would leave four rows.
    EXPECT_EQ(Rows(), 8);
    // Text that does not parse filters with a minimum of 0.
    amount->setText("x!");
    view->changedAmount();
    EXPECT_EQ(Rows(), 8);

    auto* search{view->findChildren<QLineEdit*>().at(0)};
    // The first 12 hex digits are enough to match. Both records of the pair carry the same id, so
    // one search finds two rows.
    search->setText(QString::fromStdString(pair_id.ToString()).left(12));
    view->changedSearch();
    EXPECT_EQ(Rows(), 2);
}

TEST_F(TransactionViewTest, FocusSelectsEveryRecordOfTheTransaction)
{
    view->focusTransaction(pair_id);
    const QModelIndexList selected{view->table()->selectionModel()->selectedRows()};
    // selectedRows() gives one index per fully selected row, so this is the number of records and
    // not of cells. It is an ASSERT because selected.at(0) is used further down.
    ASSERT_EQ(selected.size(), 2);
    for (const QModelIndex& index : selected) {
        EXPECT_EQ(index.data(TransactionTableModel::TxIdTextRole).toString(), QString::fromStdString(pair_id.ToString()));
    }
    // The context menu: an address to copy, no fee bump or abandon for the fake.
    view->prepareContextMenu();
    // Looked up by object name, which does not depend on the menu text or its position.
    QAction* bump{view->contextMenu()->findChild<QAction*>("bumpFeeAction")};
    ASSERT_TRUE(bump);
    EXPECT_FALSE(bump->isEnabled());
    EXPECT_TRUE(view->contextMenu()->actions().at(0)->isEnabled());
    EXPECT_FALSE(view->contextMenu()->actions().at(1)->isEnabled()); // no label

    // Details dialogs opened from the page close when the page is disabled.
    view->show();
    // Emitting the signal by hand stands in for a real double click and opens the details dialog
    // for that row.
    Q_EMIT view->doubleClicked(selected.at(0));
    // Looks through all top-level widgets of the application and counts only visible ones, so a
    // dialog that is closed but not yet deleted does not count.
    auto open_dialogs{[] {
        int n{0};
        for (QWidget* w : QApplication::topLevelWidgets()) n += (qobject_cast<TransactionDescDialog*>(w) && w->isVisible()) ? 1 : 0;
        return n;
    }};
    EXPECT_EQ(open_dialogs(), 1);
    view->setEnabled(false);
    // Objects released with deleteLater() wait for a DeferredDelete event. No event loop is
    // running here, so those events are delivered explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(open_dialogs(), 0);
}

TEST_F(TransactionViewTest, CsvExportOfTheFilteredRows)
{
    ScratchDir dir;
    const QString path{QString::fromStdString(PathToUtf8String(dir.path() / "history.csv"))};
    // Replaces the save dialog, which would otherwise block the test waiting for a user.
    GUIUtil::SetFileDialogHooks([&](QWidget*, const QString&, const QString&, const QString&, QString*) { return path; },
                                nullptr);
    // Connected before the export, since a spy records only what is emitted after it is made.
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
    // One header and one record at least; splitting on the final newline adds an empty last
    // element, hence not an exact count.
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[0], "\"Confirmed\",\"Date\",\"Type\",\"Label\",\"Address\",\"Amount (VSR)\",\"ID\"");
    EXPECT_TRUE(lines[1].contains("\"1.00000000\"")) << lines[1].toStdString();

    // A file that cannot be written.
    GUIUtil::SetFileDialogHooks([](QWidget*, const QString&, const QString&, const QString&, QString*) {
        // /dev/null is a device and not a directory, so no file can be opened below it, whatever
        // rights the test runs with.
        return QString{"/dev/null/history.csv"};
    }, nullptr);
    view->exportClicked();
    ASSERT_EQ(messages.count(), 2);
    EXPECT_EQ(messages[1][0].toString(), "Exporting Failed");
    EXPECT_EQ(messages[1][2].toUInt(), 0x10000402u);

    view->resize(900, 400);
    ChooseDate(TransactionView::All);
    // Keeps a picture of the page with all rows for a person to look at; nothing is checked
    // against it.
    SaveArtifact(view->grab().toImage(), "transactionview.png");
}

TEST_F(TransactionViewTest, CsvExportWithWatchOnlyScriptsHasTheWatchOnlyColumn)
{
    // A watch-only receipt at 10:00 today beside the keyed one at 09:00, labelled with a quote.
    WalletTxBuilder watched;
    // The closing 1, 1 makes this output watch-only, where the other receipts pass 2, 2.
    watched.Input(0, 90).Output(VSR / 4, KeyHashDest(9), 1, 1);
    watched.wtx.credit = VSR / 4;
    watched.wtx.time = Local(2025, 6, 15, 10).toSecsSinceEpoch();
    const uint256 watched_id{wallet->Add(watched.wtx)};
    wallet->book[DestinationToAddress(KeyHashDest(9))] = {"cold \"vault\"", 1, wallet::AddressPurpose::RECEIVE};
    // The model was made before this transaction was added, so the table learns of it only through
    // this notification. The wallet must already hold the transaction when it is sent.
    wallet->transaction_fn(watched_id, wallet::CHANGE_NEW);
    wallet->watch_only_scripts = true;
    // Gives the notification the chance to reach the table before the export reads it.
    QCoreApplication::processEvents();

    ScratchDir dir;
    const QString path{QString::fromStdString(PathToUtf8String(dir.path() / "history.csv"))};
    GUIUtil::SetFileDialogHooks([&](QWidget*, const QString&, const QString&, const QString&, QString*) { return path; },
                                nullptr);
    ChooseDate(TransactionView::Today);
    view->exportClicked();
    QFile file{path};
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Every field quoted, inner quotes doubled, "\n" after each line; the flags as the words true and
    // false, the watch-only mark as 1 or 0, the time in ISO form with milliseconds, newest first.
    std::string expected{"\"Confirmed\",\"Watch-only\",\"Date\",\"Type\",\"Label\",\"Address\",\"Amount (VSR)\",\"ID\"\n"};
    // Builds one expected CSV line. Only the parts that differ between the two records are
    // parameters, and the label has to be passed with its quotes already doubled, because nothing
    // is escaped here.
    const auto line = [](const char* watch, const char* time, const char* label, const OutputDestination& dest,
                         const char* amount, const uint256& txid) {
        return std::string{"\"false\",\""} + watch + "\",\"2025-06-15T" + time + ".000\",\"Received with\",\"" + label +
               "\",\"" + DestinationToAddress(dest) + "\",\"" + amount + "\",\"" + txid.GetHex() + "\"\n";
    };
    // SetUp() does not keep the id of the 09:00 receipt, so it is found again by its time. If
    // nothing matched, the id would stay null and the comparison below would fail.
    uint256 keyed;
    for (const auto& [id, wtx] : wallet->txs) {
        if (id != watched_id && wtx.time == Local(2025, 6, 15, 9).toSecsSinceEpoch()) keyed = id;
    }
    expected += line("1", "10:00:00", "cold \"\"vault\"\"", KeyHashDest(9), "0.25000000", watched_id);
    expected += line("0", "09:00:00", "", KeyHashDest(1), "1.00000000", keyed);
    // Compares the whole file, so row order, the final newline and any extra bytes matter as well
    // as the fields.
    EXPECT_EQ(file.readAll().toStdString(), expected);
}

//! Catches the URLs the page hands to the desktop, instead of a browser.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;
    // Qt calls the handler by its name through the meta-object system, so open() must remain a
    // slot with that exact name. The scheme is kept because the destructor needs it.
    explicit UrlCatcher(const QString& scheme) : m_scheme(scheme) { QDesktopServices::setUrlHandler(scheme, this, "open"); }
    // The handler is registered for the whole process and refers to this object, so it must be
    // removed before the object goes away.
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler(m_scheme); }

public Q_SLOTS:
    void open(const QUrl& url) { urls.append(url); }

private:
    QString m_scheme;
};

// Adds helpers that select a record, trigger a menu action by its text and find an open dialog.
// They take the page as a parameter because some tests build a second one beside the fixture's.
class TransactionViewActionsTest : public TransactionViewTest
{
protected:
    //! Selects the (only) record of the receipt of `seed` and sets up the menu as a right click does.
    QString Select(TransactionView& page, unsigned char seed)
    {
        const QString address{QString::fromStdString(DestinationToAddress(KeyHashDest(seed)))};
        QAbstractItemModel& rows{*page.filterProxy()};
        // The search stops at the first hit, so the size is 1 or 0: it tells whether the row is
        // there, not whether it is unique. Rows hidden by a filter are not found.
        const QModelIndexList found{rows.match(rows.index(0, 0), TransactionTableModel::AddressTextRole, address, 1,
                                               Qt::MatchExactly)};
        EXPECT_EQ(found.size(), 1);
        // EXPECT_EQ records the failure but carries on, and ASSERT cannot be used in a function
        // that returns a value, so this return keeps found[0] from being read on an empty list.
        if (found.isEmpty()) return {};
        page.table()->selectionModel()->select(found[0], QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // Must follow the selection, since the actions are enabled or disabled for the record
        // selected at this moment.
        page.prepareContextMenu();
        return found[0].data(TransactionTableModel::TxIdTextRole).toString();
    }
    // The text must match exactly, including the & that marks the mnemonic. When there is no such
    // action, the test fails and the result is null.
    static QAction* Action(TransactionView& page, const QString& text)
    {
        for (QAction* action : page.contextMenu()->actions()) {
            if (action->text() == text) return action;
        }
        ADD_FAILURE() << "no action " << text.toStdString();
        return nullptr;
    }
    // Returns the clipboard after the action. The marker text shows when nothing was copied, for
    // instance because a disabled action ignores trigger(); without it, a leftover from an earlier
    // copy could pass as the result.
    static QString Trigger(TransactionView& page, const QString& text)
    {
        QApplication::clipboard()->setText("untouched");
        if (QAction* action{Action(page, text)}) action->trigger();
        return QApplication::clipboard()->text();
    }
    template <typename Dialog>
    static Dialog* OpenDialog()
    {
        // Dialogs that are closed but still await deletion are skipped by the visibility check.
        // Returns null when none is open.
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<Dialog*>(widget); dialog && dialog->isVisible()) return dialog;
        }
        return nullptr;
    }
};

TEST_F(TransactionViewActionsTest, CopyActionsPutTheSelectedRecordsTexts)
{
    wallet->book[DestinationToAddress(KeyHashDest(2))] = {"rent", 0, wallet::AddressPurpose::SEND};
    // The address book model reads the wallet's book when it is made: a fresh model sees the label.
    view.reset();
    // Copies the transactions and the changed book. This must come before model is assigned,
    // because that destroys the old wallet, which the pointer still refers to here.
    auto labelled{std::make_unique<FakeWallet>(*wallet)};
    wallet = labelled.get();
    model = std::make_unique<WalletModel>(std::move(labelled), *client, nullptr);
    view = std::make_unique<TransactionView>(style.get());
    // This new page is not given the fixed date, which does no harm as the test chooses no date
    // range.
    view->setModel(model.get());

    const std::string address{DestinationToAddress(KeyHashDest(2))};
    const QString txid{Select(*view, 2)};
    uint256 hash;
    hash.SetHexLenient(txid.toStdString());
    const CTransactionRef tx{model->wallet().findTransaction(hash)};
    ASSERT_TRUE(tx);
    EXPECT_EQ(txid.toStdString(), tx->GetHash().ToString());
    EXPECT_TRUE(Action(*view, "&Copy address")->isEnabled());
    EXPECT_TRUE(Action(*view, "Copy &label")->isEnabled());
    EXPECT_EQ(Trigger(*view, "&Copy address").toStdString(), address);
    EXPECT_EQ(Trigger(*view, "Copy &label"), "rent");
    // No grouping and no brackets on the clipboard.
    EXPECT_EQ(Trigger(*view, "Copy &amount"), "2.00000000");
    EXPECT_EQ(Trigger(*view, "Copy transaction &ID"), txid);
    // The raw transaction is the wallet's own bytes in hex.
    DataStream bytes;
    // Serialised with witness data, so the comparison covers the complete transaction and not only
    // the part that goes into its id.
    bytes << TX_WITH_WITNESS(*tx);
    const QByteArray raw{reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size())};
    EXPECT_EQ(Trigger(*view, "Copy &raw transaction"), QString::fromLatin1(raw.toHex()));
    // The plain-text details: date, status, type, label and address, amount.
    const QString details{Trigger(*view, "Copy full transaction &details")};
    // Receipt 2 was made at midnight on 9 June 2025, hence 6/9/25 00:00.
    EXPECT_TRUE(details.startsWith("6/9/25 00:00 ")) << details.toStdString();
    EXPECT_TRUE(details.endsWith(". Received with (rent) " + QString::fromStdString(address) + " 2.00000000"))
        << details.toStdString();
    // Ctrl+C in the table copies the same details.
    QApplication::clipboard()->setText("untouched");
    // sendEvent() handles the event before it returns and does not take ownership, so an event on
    // the stack is fine.
    QKeyEvent copy{QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier};
    QApplication::sendEvent(view->table(), &copy);
    EXPECT_EQ(QApplication::clipboard()->text(), details);

    // A record without label: nothing to copy as label, and the menu says so.
    Select(*view, 1);
    EXPECT_TRUE(Action(*view, "&Copy address")->isEnabled());
    EXPECT_FALSE(Action(*view, "Copy &label")->isEnabled());
    const QString unlabelled{Trigger(*view, "Copy full transaction &details")};
    EXPECT_TRUE(unlabelled.endsWith(". Received with (no label) " + QString::fromStdString(DestinationToAddress(KeyHashDest(1))) +
                                    " 1.00000000"))
        << unlabelled.toStdString();
}

TEST_F(TransactionViewActionsTest, AbandonAsksTheWalletForTheSelectedTransaction)
{
    const QString txid{Select(*view, 3)};
    QAction* abandon{Action(*view, "A&bandon transaction")};
    ASSERT_TRUE(abandon);
    EXPECT_FALSE(abandon->isEnabled());
    uint256 id;
    id.SetHexLenient(txid.toStdString());
    wallet->abandonable.insert(id);
    // Selected again because the wallet's answer is read only when the menu is prepared; the
    // insert alone leaves the action disabled.
    Select(*view, 3);
    EXPECT_TRUE(abandon->isEnabled());
    abandon->trigger();
    // Comparing the whole vector also checks that the wallet was asked exactly once.
    EXPECT_EQ(wallet->abandoned, std::vector<uint256>{id});
}

TEST_F(TransactionViewActionsTest, WatchOnlyFilterAndColumnFollowTheWallet)
{
    view->show();
    QComboBox& watch_only{Box(0)};
    // isHidden() reports the widget's own state, whatever its parents do, so it tells that the
    // filter itself was switched off.
    EXPECT_TRUE(watch_only.isHidden());
    EXPECT_TRUE(view->table()->isColumnHidden(TransactionTableModel::WatchOnlyColumn));
    // Calls the handler registered with the wallet, as a real wallet would on a change; the events
    // are then processed so that the page can react.
    wallet->watch_only_fn(true);
    QCoreApplication::processEvents();
    EXPECT_FALSE(watch_only.isHidden());
    EXPECT_FALSE(view->table()->isColumnHidden(TransactionTableModel::WatchOnlyColumn));
    wallet->watch_only_fn(false);
    QCoreApplication::processEvents();
    EXPECT_TRUE(watch_only.isHidden());
    EXPECT_TRUE(view->table()->isColumnHidden(TransactionTableModel::WatchOnlyColumn));
}

TEST_F(TransactionViewActionsTest, ExplorerLinksFromTheOptions)
{
    // Split at each |, this gives four pieces: one with spaces around it, one without a host, one
    // with two placeholders and an empty one. Two of them become menu entries.
    ASSERT_TRUE(options->applyOption(OptionsModel::ThirdPartyTxUrls,
                                     " https://explorer.example/tx/%s |no host here|https://other.example/?q=%s&again=%s|"));
    // A new page is needed because the entries are made when a page gets its model, and the
    // fixture's page got its own before this option was set.
    TransactionView page{style.get()};
    page.setModel(model.get());
    const QList<QAction*> actions{page.contextMenu()->actions()};
    ASSERT_GE(actions.size(), 3);
    // A separator, then one entry per URL with a host, in the options' order.
    EXPECT_TRUE(actions[actions.size() - 3]->isSeparator());
    EXPECT_EQ(actions[actions.size() - 2]->text(), "Show in explorer.example");
    EXPECT_EQ(actions[actions.size() - 1]->text(), "Show in other.example");

    // Must be in place before the actions are triggered, or the links would go to the desktop's
    // real browser.
    UrlCatcher catcher{"https"};
    const QString txid{Select(page, 4)};
    actions[actions.size() - 2]->trigger();
    actions[actions.size() - 1]->trigger();
    ASSERT_EQ(catcher.urls.size(), 2);
    EXPECT_EQ(catcher.urls[0], QUrl{"https://explorer.example/tx/" + txid});
    // Every placeholder takes the id.
    EXPECT_EQ(catcher.urls[1], QUrl{"https://other.example/?q=" + txid + "&again=" + txid});

    // Without URLs in the options the menu has no such entries; without a selection nothing opens.
    TransactionView plain{style.get()};
    ASSERT_TRUE(options->applyOption(OptionsModel::ThirdPartyTxUrls, ""));
    plain.setModel(model.get());
    for (QAction* action : plain.contextMenu()->actions()) EXPECT_FALSE(action->text().startsWith("Show in "));
    page.table()->selectionModel()->clearSelection();
    // This page keeps its entries although the option is now empty, so the action still exists and
    // it is the cleared selection that stops it. The count stays at 2.
    actions[actions.size() - 2]->trigger();
    EXPECT_EQ(catcher.urls.size(), 2);
}

TEST_F(TransactionViewActionsTest, EditLabelFromTheHistory)
{
    // An address outside the book: a new sending entry with the address filled in.
    Select(*view, 3);
    Action(*view, "&Edit address label")->trigger();
    // The action returns while the dialog is still open, which lets the test fill it in and accept
    // it from here.
    auto* dialog{OpenDialog<EditAddressDialog>()};
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(dialog->windowTitle(), "New sending address");
    const std::string address{DestinationToAddress(KeyHashDest(3))};
    EXPECT_EQ(dialog->findChild<QLineEdit*>("addressEdit")->text().toStdString(), address);
    dialog->findChild<QLineEdit*>("labelEdit")->setText("groceries");
    dialog->accept();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Checked before book[address] is read, because operator[] would itself create a missing
    // entry.
    ASSERT_TRUE(wallet->book.count(address));
    EXPECT_EQ(wallet->book[address].label, "groceries");
    EXPECT_EQ(wallet->book[address].purpose, wallet::AddressPurpose::SEND);
    Select(*view, 3);
    // This plain index is read again after the second edit, which works only as long as no rows
    // are inserted, removed or reordered in between.
    const QModelIndex row{view->table()->selectionModel()->selectedRows().at(0)};
    EXPECT_EQ(row.data(TransactionTableModel::LabelTextRole).toString(), "groceries");
    // With a label present, the address column shows the label in place of the address.
    EXPECT_EQ(row.sibling(row.row(), TransactionTableModel::AddressColumn).data(Qt::DisplayRole).toString(), "groceries");

    // Now in the book: the same action edits that entry, and the history follows.
    Action(*view, "&Edit address label")->trigger();
    dialog = OpenDialog<EditAddressDialog>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), "Edit sending address");
    EXPECT_EQ(dialog->findChild<QLineEdit*>("labelEdit")->text(), "groceries");
    dialog->findChild<QLineEdit*>("labelEdit")->setText("market");
    dialog->accept();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(wallet->book[address].label, "market");
    EXPECT_EQ(row.data(TransactionTableModel::LabelTextRole).toString(), "market");
    EXPECT_FALSE(OpenDialog<EditAddressDialog>());
}

//! A wallet without private keys whose one transaction can be bumped.
class WatchOnlyBumpingWallet : public FakeWallet
{
public:
    // Handed out by createFeeBump(); the test must fill it in before the bump is triggered.
    CMutableTransaction replacement;
    int signs{0};
    int commits{0};
    bool canBumpFee(const uint256& txid) override { return txs.count(txid) > 0; }
    bool createFeeBump(const uint256&, const wallet::CoinControl& coin_control, std::vector<bilingual_str>&,
                       CAmount& old_fee, CAmount& new_fee, CMutableTransaction& mtx) override
    {
        // An unset value counts as false, so the page has to ask for replaceability explicitly.
        EXPECT_TRUE(coin_control.m_signal_rbf.value_or(false));
        old_fee = 1'000;
        new_fee = 2'500;
        mtx = replacement;
        return true;
    }
    // Signing and committing would both succeed, so if the page took that path the counters would
    // show it rather than an error.
    bool signFeeBump(CMutableTransaction&) override
    {
        ++signs;
        return true;
    }
    bool commitFeeBump(const uint256&, CMutableTransaction&&, std::vector<bilingual_str>&, uint256&) override
    {
        ++commits;
        return true;
    }
};

TEST_F(TransactionViewActionsTest, FeeBumpWithoutPrivateKeysOpensThePsbtDialog)
{
    auto fake{std::make_unique<WatchOnlyBumpingWallet>()};
    fake->private_keys_disabled = true;
    WalletTxBuilder sent;
    sent.Input(2, 9).Output(VSR, KeyHashDest(9), 0, 0);
    // What leaves the wallet is the output plus a fee of 1,000.
    sent.wtx.debit = -VSR - 1'000;
    sent.wtx.time = Local(2025, 6, 14).toSecsSinceEpoch();
    const uint256 old_txid{fake->Add(sent.wtx)};
    fake->replacement = CMutableTransaction{*sent.wtx.transaction};
    // The fee rises from 1,000 to 2,500, and the output pays the 1,500 difference. Output plus fee
    // stays at VSR + 1,000, matching the unchanged input.
    fake->replacement.vout[0].nValue = VSR - 1'500;
    // Taken before the move below, to read the counters afterwards. The model owns the wallet
    // until the end of the test.
    WatchOnlyBumpingWallet* bumping{fake.get()};
    WalletModel watch_only{std::move(fake), *client, nullptr};
    watch_only.m_fee_bump_confirm_delay = 0;
    // Declared after its model and therefore destroyed before it.
    TransactionView page{style.get()};
    page.setModel(&watch_only);
    Select(page, 9);
    QAction* bump{page.contextMenu()->findChild<QAction*>("bumpFeeAction")};
    ASSERT_TRUE(bump);
    ASSERT_TRUE(bump->isEnabled());
    std::vector<uint256> bumped;
    QObject::connect(&page, &TransactionView::bumpedFee, &page, [&](const uint256& txid) { bumped.push_back(txid); });
    {
        // Must exist before the trigger, which does not return until the question is answered.
        // Save chooses the unsigned route, and the block ends the answerer before the PSBT dialog
        // is looked at.
        ModalAnswerer answerer{QMessageBox::Save};
        bump->trigger();
        ASSERT_EQ(answerer.texts().size(), 1);
        EXPECT_TRUE(answerer.texts()[0].startsWith("Do you want to increase the fee?")) << answerer.texts()[0].toStdString();
    }
    // Nothing signed or committed: the unsigned replacement waits in the PSBT dialog.
    EXPECT_EQ(bumping->signs, 0);
    EXPECT_EQ(bumping->commits, 0);
    ASSERT_EQ(bumped.size(), 1u);
    // The signal still comes once, but with a null id, since no replacement was committed.
    EXPECT_TRUE(bumped[0].IsNull());
    auto* dialog{OpenDialog<PSBTOperationsDialog>()};
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(dialog->transaction().tx);
    EXPECT_EQ(dialog->transaction().tx->ComputeTxid(), bumping->replacement.ComputeTxid());
    EXPECT_NE(dialog->transaction().tx->ComputeTxid().ToUint256(), old_txid);
    // This wallet cannot sign.
    EXPECT_FALSE(dialog->findChild<QPushButton*>("signTransactionButton")->isEnabled());
    dialog->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(OpenDialog<PSBTOperationsDialog>());
}

//! A long history shown in a short window.
class TransactionViewRepaintTest : public WalletModelFixture
{
protected:
    static constexpr int RECORDS{300};
    void Prepare(FakeWallet& w) override
    {
        // Every record has its own input, amount and time, ten minutes apart, while the 50 keys
        // repeat. Each address therefore has 300 / 50 = 6 records.
        for (int i = 0; i < RECORDS; ++i) {
            WalletTxBuilder b;
            b.Input(0, static_cast<uint32_t>(i)).Output(VSR + i, KeyHashDest(static_cast<unsigned char>(i % 50)), 2, 2);
            b.wtx.credit = VSR + i;
            b.wtx.time = 1'700'000'000 + int64_t{i} * 600;
            w.Add(b.wtx);
        }
        w.status.depth = 1;
    }
    // Moves the chain forward. The wallet's last block is set to the new best block before the
    // poll, so that the poll finds wallet and node at the same block.
    void Processed(uint8_t hash_byte)
    {
        NewTip(hash_byte);
        wallet->last_block = model->bestBlockHash();
        model->pollBalanceChanged();
    }
    //! Paints the table's visible part, as the screen would.
    static void Repaint(TransactionView& page) { (void)page.table()->viewport()->grab(); }
    // Counts rows that are at least partly in view. rowAt() gives -1 where there is no row: at the
    // bottom that means the table ends early, so its last row is used; at the top it means there
    // are no rows. With rows 3 to 11 in view the result is 9.
    static int VisibleRows(QTableView& table)
    {
        const int first{table.rowAt(0)};
        int last{table.rowAt(table.viewport()->height() - 1)};
        if (last < 0) last = table.model()->rowCount() - 1;
        return first < 0 ? 0 : last - first + 1;
    }
};

TEST_F(TransactionViewRepaintTest, ANewTipRefreshesTheVisibleRowsOnly)
{
    TransactionView page{style.get()};
    page.setModel(model.get());
    page.resize(800, 300);
    page.show();
    ASSERT_EQ(page.filterProxy()->rowCount(), RECORDS);
    Processed(1);
    // A first paint before any counting, so that the reads it causes do not fall into the loop
    // below.
    Repaint(page);
    const int visible{VisibleRows(*page.table())};
    ASSERT_GT(visible, 0);
    // Fewer than 30 of the 300 rows may be in view; otherwise the upper bound on reads below would
    // say little.
    ASSERT_LT(visible, RECORDS / 10);

    // Each new tip: the rows on screen ask the wallet once each when painted, the others not at all.
    for (uint8_t tip = 2; tip < 5; ++tip) {
        wallet->status.depth = tip;
        wallet->status_reads = 0;
        Processed(tip);
        // Moving the tip must not read any status by itself; the reads are left to painting.
        EXPECT_EQ(wallet->status_reads, 0) << "before the repaint";
        Repaint(page);
        EXPECT_GT(wallet->status_reads, 0);
        EXPECT_LE(wallet->status_reads, visible);
        // The painted rows show the new depth.
        const QModelIndex top{page.table()->indexAt(QPoint{1, 1})};
        EXPECT_EQ(top.data(TransactionTableModel::StatusCodeRole).toInt(), static_cast<int>(TransactionState::Confirming));
        EXPECT_TRUE(top.sibling(top.row(), 0).data(Qt::ToolTipRole).toString().contains(QString::number(tip))) << int{tip};
    }
    // Scrolling on paints other rows: they refresh then.
    wallet->status_reads = 0;
    page.table()->scrollToBottom();
    QCoreApplication::processEvents();
    Repaint(page);
    EXPECT_GT(wallet->status_reads, 0);
    // One row more is allowed, because after scrolling rows may be cut off at the edges
    // differently than at the top.
    EXPECT_LE(wallet->status_reads, visible + 1);

    // Filters after the tip moved still find their rows.
    Processed(9);
    page.filterProxy()->setSearchText(QString::fromStdString(DestinationToAddress(KeyHashDest(7))));
    // Key 7 belongs to records 7, 57, 107, 157, 207 and 257.
    EXPECT_EQ(page.filterProxy()->rowCount(), RECORDS / 50);
    page.filterProxy()->setMinimumAmount(VSR + 200);
    EXPECT_EQ(page.filterProxy()->rowCount(), 2); // 207 and 257
    page.filterProxy()->setSearchText("");
    page.filterProxy()->setMinimumAmount(0);
    EXPECT_EQ(page.filterProxy()->rowCount(), RECORDS);
}
} // namespace

#include "transactionview_tests.moc"
