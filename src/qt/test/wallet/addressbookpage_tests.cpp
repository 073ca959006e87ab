// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/addressbookpage.h>
#include <qt/addresstablemodel.h>
#include <qt/editaddressdialog.h>
#include <qt/guiutil.h>
#include <qt/qvalidatedlineedit.h>
#include <qt/test/modal_answerer.h>
#include <qt/test/wallet/wallet_model_fixture.h>
#include <qt/test/wallet/wallet_tx_builder.h>
#include <test/lib/scratch_dir.h>
#include <util/fs_helpers.h>

#include <key_io.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QTimer>

#include <fstream>
#include <set>
#include <sstream>

namespace {
// Drives AddressBookPage through its buttons, menu and search field over a fake wallet, in both
// its editing and its selection mode. An action on the page goes to the address table model and on
// to the wallet's book, and the outcome is read back from the view or from the book. Changes
// arrive through the event loop, so the tests call Drain() between an action and the checks that
// depend on it. Dialogs are handled by timers, a ModalAnswerer or replaced file dialog hooks, so
// no user is needed.
QString Addr(unsigned char seed) { return QString::fromStdString(DestinationToAddress(KeyHashDest(seed))); }

// The static helpers read the model attached to the page's table view, so they see rows after
// filtering and sorting, while table() gives the unfiltered source that both tabs share.
class AddressBookPageTest : public WalletModelFixture
{
protected:
    // Three sending entries, one receiving and one refund make five table rows. The refund entry
    // belongs to neither tab, which lets the tests prove that it stays out of both.
    void Prepare(FakeWallet& w) override
    {
        w.name = "daily.dat";
        w.book[Addr(1).toStdString()] = {"Alice Shop", 0, wallet::AddressPurpose::SEND};
        w.book[Addr(2).toStdString()] = {"bob", 0, wallet::AddressPurpose::SEND};
        w.book[Addr(3).toStdString()] = {"carol", 0, wallet::AddressPurpose::SEND};
        w.book[Addr(4).toStdString()] = {"salary", 2, wallet::AddressPurpose::RECEIVE};
        w.book[Addr(5).toStdString()] = {"refund", 0, wallet::AddressPurpose::REFUND};
    }
    AddressTableModel* table() { return model->addressTableModel(); }
    // Returning a set drops the row order, so these comparisons don't depend on sorting. EditRole
    // is the role used throughout to read the plain address.
    static std::set<QString> Shown(const AddressBookPage& page)
    {
        std::set<QString> shown;
        const QAbstractItemModel* view_model{page.form()->tableView->model()};
        for (int row = 0; row < view_model->rowCount(); ++row) {
            shown.insert(view_model->index(row, AddressTableModel::AddressColumn).data(Qt::EditRole).toString());
        }
        return shown;
    }
    // Keeps the menu order and the & shortcut marks, so the expected lists fix both.
    static QStringList ActionTexts(const QMenu* menu)
    {
        QStringList texts;
        for (const QAction* action : menu->actions()) texts << action->text();
        return texts;
    }
    // Gives a row of the view, or -1 when the address is absent or filtered out. It must not be
    // used on table(), whose rows are numbered differently, and it goes stale once rows are added,
    // removed or sorted again.
    static int RowOf(const AddressBookPage& page, const QString& address)
    {
        const QAbstractItemModel* view_model{page.form()->tableView->model()};
        for (int row = 0; row < view_model->rowCount(); ++row) {
            if (view_model->index(row, AddressTableModel::AddressColumn).data(Qt::EditRole).toString() == address) return row;
        }
        return -1;
    }
    // An empty string means no selection; with several rows selected, the first in the list
    // counts.
    static QString SelectedAddress(const AddressBookPage& page)
    {
        const QModelIndexList rows{GUIUtil::SelectedRowsOf(page.form()->tableView, AddressTableModel::AddressColumn)};
        return rows.isEmpty() ? QString{} : rows.at(0).data(Qt::EditRole).toString();
    }
};

TEST_F(AddressBookPageTest, TabsKeepTheirKindAndOfferNewAndDeleteOnlyForSending)
{
    AddressBookPage sending{style.get(), AddressBookPage::Editing, AddressBookPage::Sending};
    AddressBookPage receiving{style.get(), AddressBookPage::Editing, AddressBookPage::Receiving};
    EXPECT_TRUE(sending.windowTitle().isEmpty()); // set once a model is attached
    sending.setModel(table());
    receiving.setModel(table());
    Drain();
    EXPECT_EQ(Shown(sending), (std::set<QString>{Addr(1), Addr(2), Addr(3)}));
    EXPECT_EQ(Shown(receiving), (std::set<QString>{Addr(4)}));
    // The title takes the wallet's name without its suffix: "daily.dat" shows as "daily".
    EXPECT_EQ(sending.windowTitle(), "Sending addresses - daily");
    EXPECT_EQ(receiving.windowTitle(), "Receiving addresses - daily");

    // isHidden() reports an explicit hide even though the page itself is never shown here;
    // isVisible() would be false for all of these buttons.
    EXPECT_FALSE(sending.form()->newAddress->isHidden());
    EXPECT_FALSE(sending.form()->deleteAddress->isHidden());
    EXPECT_TRUE(receiving.form()->newAddress->isHidden());
    EXPECT_TRUE(receiving.form()->deleteAddress->isHidden());
    EXPECT_EQ(ActionTexts(sending.contextMenu()), (QStringList{"&Copy Address", "Copy &Label", "&Edit", "&Delete"}));
    EXPECT_EQ(ActionTexts(receiving.contextMenu()), (QStringList{"&Copy Address", "Copy &Label", "&Edit"}));
    EXPECT_FALSE(receiving.form()->exportButton->isHidden());
    EXPECT_EQ(receiving.form()->closeButton->text(), "C&lose");

    // Nothing selected: copy and delete are off; a selected receiving row never offers delete.
    EXPECT_FALSE(sending.form()->copyAddress->isEnabled());
    EXPECT_FALSE(sending.form()->deleteAddress->isEnabled());
    // Row 0 is the salary entry, the only one on this tab.
    receiving.form()->tableView->selectRow(0);
    EXPECT_TRUE(receiving.form()->copyAddress->isEnabled());
    EXPECT_FALSE(receiving.form()->deleteAddress->isEnabled());
    EXPECT_TRUE(receiving.form()->deleteAddress->isHidden());

    // The New action of the receiving tab does nothing, even when called: no dialog opens.
    const ModalAnswerer answer;
    // click() works on hidden buttons too, so hiding alone would not stop the action; the empty
    // texts() below shows that no dialog came up.
    receiving.form()->newAddress->click();
    EXPECT_TRUE(answer.texts().isEmpty());
    // The source table still counts all five entries, the refund included, although the tabs show
    // only three and one.
    EXPECT_EQ(table()->rowCount(), 5);
    // Delete on the receiving tab is refused by the model.
    receiving.form()->deleteAddress->click();
    Drain();
    EXPECT_EQ(Shown(receiving), (std::set<QString>{Addr(4)}));
    EXPECT_EQ(wallet->book.count(Addr(4).toStdString()), 1U);
}

TEST_F(AddressBookPageTest, WildcardSearchOnAddressOrLabel)
{
    AddressBookPage page{style.get(), AddressBookPage::Editing, AddressBookPage::Sending};
    page.setModel(table());
    const QString address_two{Addr(2)};
    // In these patterns * stands for any run of characters, ? for exactly one and [br] for one of
    // the two letters. A pattern may match in the middle of a text: the last six characters of an
    // address find it without a leading *. The match ignores case, and it only narrows the tab's
    // own kind, so "salary" finds nothing among sending entries.
    const struct {
        QString search;
        std::set<QString> shown;
    } cases[]{
        {"", {Addr(1), Addr(2), Addr(3)}},
        {"a*p", {Addr(1)}},           // "Alice Shop": a letter, later another, either case
        {"A*P", {Addr(1)}},
        {"b?b", {Addr(2)}},
        {"[br]o", {Addr(2), Addr(3)}}, // "bob", "carol"; addresses never hold an "o"
        {address_two.right(6), {Addr(2)}},
        {address_two.right(6).toUpper(), {Addr(2)}},
        {"kvrt1*" + address_two.right(3), {Addr(2)}},
        {"salary", {}},              // a receiving label does not show on the sending tab
        {"refund", {}},
    };
    // One page serves all cases, so each search also has to undo the narrowing left by the one
    // before.
    for (const auto& c : cases) {
        page.form()->searchLineEdit->setText(c.search);
        EXPECT_EQ(Shown(page), c.shown) << c.search.toStdString();
    }
}

TEST_F(AddressBookPageTest, SelectionModeHandsBackTheChosenRowOnly)
{
    AddressBookPage page{style.get(), AddressBookPage::Selection, AddressBookPage::Receiving};
    // In selection mode the title depends only on the kind and is set at construction. Attaching a
    // model later leaves it alone, unlike in editing mode, where the title is empty until then.
    EXPECT_EQ(page.windowTitle(), "Choose the address to receive coins with");
    EXPECT_EQ(page.form()->closeButton->text(), "C&hoose");
    EXPECT_TRUE(page.form()->exportButton->isHidden());
    EXPECT_EQ(page.form()->tableView->editTriggers(), QAbstractItemView::NoEditTriggers);
    AddressBookPage to_send{style.get(), AddressBookPage::Selection, AddressBookPage::Sending};
    EXPECT_EQ(to_send.windowTitle(), "Choose the address to send coins to");

    // Without a model, closing does nothing and the dialog stays as it was.
    page.open();
    // With no model there is nothing to choose from, so done() returns without closing, even for
    // Accepted.
    page.done(QDialog::Accepted);
    EXPECT_TRUE(page.isVisible());
    page.setModel(table());
    EXPECT_EQ(page.windowTitle(), "Choose the address to receive coins with");

    // No row selected: "C&hoose" still rejects.
    page.form()->closeButton->click();
    // A caller can rely on Accepted meaning that an address was chosen: pressing the button
    // without a selection gives Rejected and an empty chosenAddress().
    EXPECT_EQ(page.result(), QDialog::Rejected);
    EXPECT_TRUE(page.chosenAddress().isEmpty());
    EXPECT_FALSE(page.isVisible());

    to_send.setModel(table());
    to_send.open();
    // The row is looked up in this dialog's own view, because filtering and sorting decide where
    // the address stands.
    to_send.form()->tableView->selectRow(RowOf(to_send, Addr(3)));
    to_send.form()->closeButton->click();
    EXPECT_EQ(to_send.result(), QDialog::Accepted);
    EXPECT_EQ(to_send.chosenAddress(), Addr(3));
}

TEST_F(AddressBookPageTest, CopyEditAndDelete)
{
    AddressBookPage page{style.get(), AddressBookPage::Editing, AddressBookPage::Sending};
    page.setModel(table());
    page.form()->tableView->selectRow(RowOf(page, Addr(2)));
    page.form()->copyAddress->click();
    EXPECT_EQ(QApplication::clipboard()->text(), Addr(2));
    // Positions follow the menu order checked in the tabs test: 0 copies the address, 1 copies the
    // label, 2 edits and 3 deletes. Inserting an action shifts these numbers.
    page.contextMenu()->actions().at(1)->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), "bob");

    // Edit opens a window-modal edit dialog on the selected row, deleted when closed.
    page.contextMenu()->actions().at(2)->trigger();
    // The menu action returns while the edit dialog is still open, so it can be found as a child
    // of the page and filled in here without a timer.
    auto* edit{page.findChild<EditAddressDialog*>()};
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->windowTitle(), "Edit sending address");
    EXPECT_EQ(edit->windowModality(), Qt::WindowModal);
    EXPECT_EQ(edit->form()->addressEdit->text(), Addr(2));
    EXPECT_EQ(edit->form()->labelEdit->text(), "bob");
    edit->form()->labelEdit->setText("robert");
    edit->accept();
    Drain();
    EXPECT_EQ(wallet->book[Addr(2).toStdString()].label, "robert");
    // Deletion requested with deleteLater() waits as a DeferredDelete event, which ordinary event
    // processing may leave pending at this loop level. Sending it explicitly makes the check below
    // reliable.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(page.findChild<EditAddressDialog*>(), nullptr);

    // Looked up again because the rename can move the row: "bob" sorts before "carol", "robert"
    // after it.
    page.form()->tableView->selectRow(RowOf(page, Addr(2)));
    page.form()->deleteAddress->click();
    Drain();
    EXPECT_EQ(wallet->book.count(Addr(2).toStdString()), 0U);
    EXPECT_EQ(Shown(page), (std::set<QString>{Addr(1), Addr(3)}));
}

TEST_F(AddressBookPageTest, NewAddressIsSelectedOnceItArrives)
{
    AddressBookPage page{style.get(), AddressBookPage::Editing, AddressBookPage::Sending};
    page.setModel(table());
    const QString fresh{Addr(9)};
    // Fill and accept the modal edit dialog once it is shown.
    QTimer::singleShot(0, [&] {
        auto* dialog{qobject_cast<EditAddressDialog*>(QApplication::activeModalWidget())};
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), "New sending address");
        dialog->form()->labelEdit->setText("dave");
        dialog->form()->addressEdit->setText(fresh);
        dialog->accept();
    });
    page.form()->newAddress->click();
    Drain();
    EXPECT_EQ(wallet->book[fresh.toStdString()].label, "dave");
    // The entry is selected only when its row arrives from the wallet, which is why Drain() comes
    // first.
    EXPECT_EQ(SelectedAddress(page), fresh);

    // The same address arriving again later is not selected a second time.
    page.form()->tableView->clearSelection();
    // rowOfAddress gives a row of the source table, as removeRow on that table needs; the view row
    // from RowOf would be the wrong number.
    ASSERT_TRUE(table()->removeRow(table()->rowOfAddress(fresh)));
    Drain();
    EXPECT_EQ(RowOf(page, fresh), -1);
    // This bypasses the page's New action. addAddress returns the address, or an empty string on
    // failure. The row must appear without being selected, since the page's wish to select it was
    // used up the first time.
    EXPECT_FALSE(table()->addAddress(AddressTableModel::SendingTag, "dave", fresh, OutputType::BECH32).isEmpty());
    Drain();
    EXPECT_NE(RowOf(page, fresh), -1);
    EXPECT_NE(SelectedAddress(page), fresh);

    // A cancelled dialog remembers nothing.
    QTimer::singleShot(0, [] { QApplication::activeModalWidget()->close(); });
    page.form()->newAddress->click();
    Drain();
    // Five entries from Prepare plus the one added above; a seventh would mean that the cancelled
    // dialog had stored something.
    EXPECT_EQ(table()->rowCount(), 6);
}

// Binary mode keeps line ends as written, so the comparison is byte for byte. A file that can't be
// opened reads as an empty string, not as an error.
std::string ReadAll(const fs::path& path)
{
    std::ifstream in{path, std::ios::binary};
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST_F(AddressBookPageTest, ExportWritesTheRowsTheSearchShows)
{
    ScratchDir dir;
    QString answer;
    QString asked_caption, asked_filter;
    // The lambda stands in for the file dialog and reads answer by reference, so assigning to
    // answer sets the next reply. An empty reply counts as a cancelled dialog, and selected may be
    // null, hence the check.
    GUIUtil::SetFileDialogHooks(
        [&](QWidget*, const QString& caption, const QString&, const QString& filter, QString* selected) {
            asked_caption = caption;
            asked_filter = filter;
            if (selected) *selected = filter;
            return answer;
        },
        nullptr);
    AddressBookPage page{style.get(), AddressBookPage::Editing, AddressBookPage::Sending};
    page.setModel(table());
    // The filter leaves bob and carol, so the export must omit Alice Shop: what is written follows
    // the view, not the whole table.
    page.form()->searchLineEdit->setText("[br]o");

    answer = QString::fromStdString(PathToUtf8String(dir / "book.csv"));
    page.form()->exportButton->click();
    EXPECT_EQ(asked_caption, "Export Address List");
    EXPECT_EQ(asked_filter, "Comma separated file (*.csv)");
    // Sorted by label as the table shows them.
    EXPECT_EQ(ReadAll(dir / "book.csv"), "\"Label\",\"Address\"\n\"bob\",\"" + Addr(2).toStdString() + "\"\n\"carol\",\"" +
                                             Addr(3).toStdString() + "\"\n");

    // Cancelled: nothing is written.
    answer = QString{};
    page.form()->exportButton->click();
    EXPECT_FALSE(fs::exists(dir / ".csv"));

    // A file that cannot be written is reported.
    answer = QString::fromStdString(PathToUtf8String(dir / "missing" / "book.csv"));
    {
        // The error comes up as a modal box, which would hold up the click below if nothing
        // answered it, so the answerer is created first and lives only for this block.
        const ModalAnswerer boxes;
        page.form()->exportButton->click();
        ASSERT_EQ(boxes.texts().size(), 1);
        EXPECT_EQ(boxes.texts().at(0), "There was an error trying to save the address list to " + answer + ". Please try again.");
    }
    // The hooks outlast this test, while the lambda refers to its local variables, so they are
    // removed before those go out of scope.
    GUIUtil::SetFileDialogHooks(nullptr, nullptr);
}
} // namespace
