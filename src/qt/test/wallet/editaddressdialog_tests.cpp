// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/addresstablemodel.h>
#include <qt/editaddressdialog.h>
#include <qt/qvalidatedlineedit.h>
#include <qt/test/modal_answerer.h>
#include <qt/test/wallet/wallet_model_fixture.h>
#include <qt/test/wallet/wallet_tx_builder.h>

#include <key_io.h>

#include <QLineEdit>

namespace {
// Runs the address editing dialog against a real address table model on top of FakeWallet. Prepare
// puts two receiving entries and one sending entry into the wallet's book, and the tests then add
// or relabel entries through the dialog. Refused input goes through TryNew, which returns the
// message shown to the user; accepted input is checked by looking the label up in the model
// afterwards.
class EditAddressTest : public WalletModelFixture
{
protected:
    QString receiving, sending;
    void Prepare(FakeWallet& w) override
    {
        // Different numbers give different destinations; 3 stays out of the book and serves later
        // as the fresh address.
        receiving = QString::fromStdString(DestinationToAddress(KeyHashDest(1)));
        sending = QString::fromStdString(DestinationToAddress(KeyHashDest(2)));
        w.book[receiving.toStdString()] = {"salary", 2, wallet::AddressPurpose::RECEIVE};
        w.book[sending.toStdString()] = {"shop", 0, wallet::AddressPurpose::SEND};
        marked = QString::fromStdString(DestinationToAddress(KeyHashDest(4)));
        w.book[marked.toStdString()] = {"Bob <b>x</b>", 2, wallet::AddressPurpose::RECEIVE};
    }
    QString marked;
    // Tries to add the address as a new sending entry, expects a refusal and returns its message.
    // The address must be one the dialog refuses, otherwise the checks inside fail.
    QString TryNew(const QString& address)
    {
        EditAddressDialog dialog{EditAddressDialog::NewSending};
        dialog.setModel(model->addressTableModel());
        dialog.form()->labelEdit->setText("x");
        dialog.presetAddress(address);
        // Has to exist before accept, which opens a modal message box and would otherwise wait for
        // a user.
        const ModalAnswerer answer;
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        // The list must hold exactly one true: one message was shown, and as plain text, so markup
        // in a label or address is not interpreted.
        EXPECT_EQ(answer.shownAsPlainText(), QList<bool>{true});
        // Yields an empty string instead of failing on the index when no message was recorded.
        return answer.texts().value(0);
    }
};

TEST_F(EditAddressTest, MessagesOfANewSendingEntry)
{
    EXPECT_EQ(TryNew(receiving), "Address \"" + receiving +
                                     "\" already exists as a receiving address with label \"salary\" and so cannot be "
                                     "added as a sending address.");
    // A label with markup is shown as the characters it holds.
    EXPECT_EQ(TryNew(marked), "Address \"" + marked +
                                  "\" already exists as a receiving address with label \"Bob <b>x</b>\" and so cannot be "
                                  "added as a sending address.");
    EXPECT_EQ(TryNew("<i>typed</i>"), "The entered address \"<i>typed</i>\" is not a valid Vessaro address.");
    EXPECT_EQ(TryNew(sending), "The entered address \"" + sending + "\" is already in the address book with label \"shop\".");
    // A bad checksum: the field keeps the text, the model refuses it.
    QString broken{sending};
    // The last character always changes: a final 'q' becomes 'p', and any other becomes 'q'.
    broken[broken.size() - 1] = broken[broken.size() - 1] == 'q' ? 'p' : 'q';
    EXPECT_EQ(TryNew(broken), "The entered address \"" + broken + "\" is not a valid Vessaro address.");

    const QString fresh{QString::fromStdString(DestinationToAddress(KeyHashDest(3)))};
    EditAddressDialog dialog{EditAddressDialog::NewSending};
    EXPECT_EQ(dialog.windowTitle(), "New sending address");
    dialog.accept(); // no model: nothing happens
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // The same dialog goes on to succeed, so the earlier accept without a model left it usable.
    dialog.setModel(model->addressTableModel());
    dialog.form()->labelEdit->setText("friend");
    dialog.form()->addressEdit->setText(fresh);
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.address(), fresh);
    EXPECT_EQ(model->addressTableModel()->lookupLabel(fresh), "friend");
}

TEST_F(EditAddressTest, EditingTheLabel)
{
    AddressTableModel& book{*model->addressTableModel()};
    EditAddressDialog dialog{EditAddressDialog::EditSending};
    EXPECT_EQ(dialog.windowTitle(), "Edit sending address");
    // When editing a sending entry the address is fixed and only its label can change.
    EXPECT_FALSE(dialog.form()->addressEdit->isEnabled());
    dialog.setModel(&book);
    dialog.loadEntry(book.rowOfAddress(sending));
    EXPECT_EQ(dialog.form()->labelEdit->text(), "shop");
    EXPECT_EQ(dialog.form()->addressEdit->text(), sending);
    // Unchanged: accepted, nothing written.
    {
        // A second dialog is used so that the first keeps its loaded entry for the renaming below.
        EditAddressDialog same{EditAddressDialog::EditSending};
        same.setModel(&book);
        same.loadEntry(book.rowOfAddress(sending));
        same.accept();
        EXPECT_EQ(same.result(), QDialog::Accepted);
    }
    dialog.form()->labelEdit->setText("market");
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // The label changes from "shop" to "market" under the same address, so the entry is updated in
    // place.
    EXPECT_EQ(book.lookupLabel(sending), "market");
    EXPECT_EQ(dialog.address(), sending);
}
} // namespace

